// A register simulator of one expansion-unit chip for the tests: a FUSE file
// system mounted over a host's "orva_pm_gpio" attribute file, speaking the
// driver's file protocol over a register model of the chip's family.
//
//   eboxsim 3xxx|9705 STATE LOG NAME FILE
//
// FILE is the attribute file to mount over. Every write(2) to it is one word
// as text ("0x1a"); it is appended to LOG as "NAME 0x1a" (a line each, in
// order, shared by all chips of a test), then worked on the model. A read
// returns "gpio=0x<hex>\n" of the register last addressed. A write that is
// not one "0x<hex>" word is rejected (EINVAL).
//
// STATE is a key=value file that holds the model and that tests may read and
// change at any time: "r<pin>=0x<hex>" the registers, "sel=<pin>" the one
// last addressed, "failwrite=<n>" fails the n-th write from now (EIO; it is
// neither logged nor worked), "failclose=1" fails the close of every open
// file, and, 3xxx only, "statuspin=<pin>" the pin of the status word (3, or
// 6 on a chip behind the head of a chained unit).
//
// 3xxx model: a word whose bits 7-9 are not 0 addresses input register
// (word >> 7) & 7; any other word is the chip's output word (register 0),
// which the chip shows on its inputs: bits 0-4 in bits 2-6 of the status
// word, bit 5 in pin 4 bit 3, bit 10 in pin 4 bit 4, bits 11-12 in pin 5
// bits 2-3, bit 15 in pin 5 bit 4. A press (bit 6 set, then a word without
// it) toggles the power bit (bit 1, 1 = off) of pin 4 and of the status word.
//
// 9705 model: registers 16 to 30, selected by (word >> 10) & 0x1f plus 16;
// control bits 8-9: 3 idle/address, 1 read strobe (address), 2 write strobe:
// the data byte is latched into the register unless it is an input (18,
// 19). A press on pin 20 (bit 4 latched, then latched clear) toggles the
// power bit (bit 5, 1 = on) of pin 18.
#define FUSE_USE_VERSION 35
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "../machine/fuse_serve.h"

static bool g9705;
static std::string gState, gLog, gName;

typedef std::map<std::string, std::string> State;

static State Load()
{
	State s;
	std::ifstream in(gState);
	std::string line;
	while (std::getline(in, line)) {
		size_t eq = line.find('=');
		if (eq != std::string::npos)
			s[line.substr(0, eq)] = line.substr(eq + 1);
	}
	return s;
}

static void Save(const State &s)
{
	std::string tmp = gState + ".new";
	{
		std::ofstream out(tmp, std::ios::trunc);
		for (const auto &kv : s)
			out << kv.first << "=" << kv.second << "\n";
	}
	rename(tmp.c_str(), gState.c_str());
}

static unsigned long Num(const State &s, const std::string &key, unsigned long dflt = 0)
{
	auto it = s.find(key);
	return it == s.end() ? dflt : strtoul(it->second.c_str(), nullptr, 0);
}

static uint32_t Reg(const State &s, int pin)
{
	return (uint32_t)Num(s, "r" + std::to_string(pin));
}

static void SetReg(State &s, int pin, uint32_t v)
{
	char text[32];
	snprintf(text, sizeof(text), "0x%x", v);
	s["r" + std::to_string(pin)] = text;
}

static uint32_t Put(uint32_t v, int bit, uint32_t from, int fromBit)
{
	return (v & ~(1u << bit)) | ((from >> fromBit & 1u) << bit);
}

static void Work3xxx(State &s, uint32_t w)
{
	int pin = (int)(w >> 7 & 7u);
	if (pin != 0) {
		s["sel"] = std::to_string(pin);
		return;
	}
	s["sel"] = "0";
	int statusPin = (int)Num(s, "statuspin", 3);
	uint32_t old = Reg(s, 0);
	uint32_t status = Reg(s, statusPin), p4 = Reg(s, 4), p5 = Reg(s, 5);
	if ((old & 0x40u) && !(w & 0x40u)) {
		status ^= 0x2u;
		p4 ^= 0x2u;
	}
	status = (status & ~0x7Cu) | (w & 0x1Fu) << 2;
	p4 = Put(Put(p4, 3, w, 5), 4, w, 10);
	p5 = Put(Put(Put(p5, 2, w, 11), 3, w, 12), 4, w, 15);
	SetReg(s, 0, w);
	SetReg(s, statusPin, status);
	SetReg(s, 4, p4);
	SetReg(s, 5, p5);
}

static void Work9705(State &s, uint32_t w)
{
	int pin = 16 + (int)(w >> 10 & 0x1Fu);
	unsigned ctl = w >> 8 & 3u;
	if (ctl == 3 || ctl == 1) {
		s["sel"] = std::to_string(pin);
		return;
	}
	if (ctl != 2 || pin == 18 || pin == 19)
		return;
	uint32_t data = w & 0xFFu;
	if (pin == 20 && (Reg(s, 20) & 0x10u) && !(data & 0x10u))
		SetReg(s, 18, Reg(s, 18) ^ 0x20u);
	SetReg(s, pin, data);
}

static int SimGetattr(const char *path, struct stat *st, struct fuse_file_info *fi)
{
	memset(st, 0, sizeof(*st));
	if (strcmp(path, "/") != 0)
		return -ENOENT;
	st->st_mode = S_IFREG | 0644;
	st->st_nlink = 1;
	st->st_size = 4096;
	return 0;
}

static int SimOpen(const char *path, struct fuse_file_info *fi)
{
	fi->direct_io = 1;
	fi->keep_cache = 0;
	return 0;
}

static int SimTruncate(const char *path, off_t size, struct fuse_file_info *fi)
{
	return 0;
}

static int SimRead(const char *path, char *buf, size_t size, off_t off, struct fuse_file_info *fi)
{
	State s = Load();
	char text[64];
	int len = snprintf(text, sizeof(text), "gpio=0x%x\n", Reg(s, (int)Num(s, "sel")));
	if (off >= len)
		return 0;
	size_t n = (size_t)len - (size_t)off < size ? (size_t)len - (size_t)off : size;
	memcpy(buf, text + off, n);
	return (int)n;
}

static int SimWrite(const char *path, const char *buf, size_t size, off_t off, struct fuse_file_info *fi)
{
	State s = Load();
	unsigned long fail = Num(s, "failwrite");
	if (fail > 0) {
		s["failwrite"] = std::to_string(fail - 1);
		Save(s);
		if (fail == 1)
			return -EIO;
	}
	std::string text(buf, size);
	char *end = nullptr;
	if (text.size() < 3 || text.compare(0, 2, "0x") != 0 || text.find_first_not_of("0123456789abcdef", 2) != std::string::npos)
		return -EINVAL;
	uint32_t w = (uint32_t)strtoul(text.c_str(), &end, 16);
	int fd = open(gLog.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
	if (fd >= 0) {
		std::string line = gName + " " + text + "\n";
		if (write(fd, line.data(), line.size()) < 0)
			perror("eboxsim: log");
		close(fd);
	}
	if (g9705)
		Work9705(s, w);
	else
		Work3xxx(s, w);
	Save(s);
	return (int)size;
}

static int SimFlush(const char *path, struct fuse_file_info *fi)
{
	return Num(Load(), "failclose") != 0 ? -EIO : 0;
}

int main(int argc, char **argv)
{
	if (argc != 6 || (strcmp(argv[1], "3xxx") != 0 && strcmp(argv[1], "9705") != 0)) {
		fprintf(stderr, "usage: eboxsim 3xxx|9705 STATE LOG NAME FILE\n");
		return 2;
	}
	g9705 = strcmp(argv[1], "9705") == 0;
	gState = argv[2];
	gLog = argv[3];
	gName = argv[4];
	static struct fuse_operations ops;
	ops.getattr = SimGetattr;
	ops.open = SimOpen;
	ops.truncate = SimTruncate;
	ops.read = SimRead;
	ops.write = SimWrite;
	ops.flush = SimFlush;
	return FuseServe(argv[0], "eboxsim", &ops, argv[5]);
}
