// libFuzzer target for the key/value file readers: any bytes as a file, read
// with every reader and every match mode. The first-occurrence key reader is
// also checked against a plain model of the format, and its buffer
// conventions against each other; any disagreement aborts.
//
// Input: byte 0 chooses the buffer size of the section value reader, byte 1
// the key's length (modulo 33); then the key (also the section name and the
// pattern), then the file's content.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "olibc_file.h"

namespace
{

// The file lives in memory: nothing is written to disk.
int FileFd()
{
	static int fd = memfd_create("kv_reader_fuzz", MFD_CLOEXEC);
	return fd;
}

std::string WriteFile(const uint8_t *data, size_t size)
{
	int fd = FileFd();
	if (fd < 0 || ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != (ssize_t)size))
		abort();
	return "/proc/self/fd/" + std::to_string(fd);
}

void Check(bool ok, const char *what)
{
	if (!ok) {
		fprintf(stderr, "mismatch: %s\n", what);
		abort();
	}
}

// Blanks and one enclosing pair of double quotes trimmed.
std::string Trim(const std::string &s)
{
	size_t b = s.find_first_not_of(" \t\n\r");
	if (b == std::string::npos)
		return "";
	size_t e = s.find_last_not_of(" \t\n\r");
	std::string t = s.substr(b, e - b + 1);
	if (t.size() >= 2 && t.front() == '"' && t.back() == '"')
		t = t.substr(1, t.size() - 2);
	return t;
}

// The lines as the readers see them: split after each "\n", each cut at its
// first NUL byte.
std::vector<std::string> Lines(const uint8_t *data, size_t size)
{
	std::vector<std::string> out;
	size_t start = 0;
	for (size_t i = 0; i < size; i++) {
		if (data[i] == '\n' || i + 1 == size) {
			std::string raw((const char *)data + start, i + 1 - start);
			out.push_back(raw.substr(0, raw.find('\0')));
			start = i + 1;
		}
	}
	return out;
}

// Model of the first-occurrence reader: the needed size (0: no value) and
// the value.
int ModelGetKeyValue(const std::vector<std::string> &lines, const std::string &key, std::string *value)
{
	for (const auto &line : lines) {
		if (line.empty() || line[0] == ';' || line[0] == '#')
			continue;
		size_t start = line.find_first_not_of('=');
		if (start == std::string::npos)
			continue;
		size_t equal = line.find('=', start);
		if (Trim(line.substr(start, equal - start)) != key)
			continue;
		if (equal == std::string::npos)
			return 0;
		std::string rest = line.substr(equal + 1);
		rest = rest.substr(0, rest.find('\n'));
		if (rest.empty())
			return 0;
		*value = Trim(rest);
		return (int)value->size() + 1;
	}
	return 0;
}

void CheckGetKeyValue(const char *path, const std::string &key, const std::vector<std::string> &lines)
{
	std::string want;
	int wantSize = ModelGetKeyValue(lines, key, &want);
	int size = OLIBCFileGetKeyValue(path, key.c_str(), nullptr, 0, 0);
	Check(size == wantSize, "size query against the model");
	if (size == 0) {
		Check(OLIBCErrGet() == ORVAERR_KEY_NOT_FOUND, "not found records its code");
		return;
	}
	std::vector<char> buf(size);
	Check(OLIBCFileGetKeyValue(path, key.c_str(), buf.data(), size, 0) == size, "exact buffer");
	Check(want == buf.data(), "value against the model");
	std::vector<char> small(size - 1 + 1, 'z'); // one byte short, plus a guard byte
	int ret = OLIBCFileGetKeyValue(path, key.c_str(), small.data(), size - 1, 0);
	Check(ret == -1 && OLIBCErrGet() == ORVAERR_BUFFER_TOO_SMALL, "short buffer refused");
	for (char c : small)
		Check(c == 'z', "short buffer untouched");
}

void CheckLastOccurrence(const char *path, const std::string &key)
{
	int size = OLIBCFileGetKeyValue(path, key.c_str(), nullptr, 0, OLIBC_FILE_KEY_LAST);
	if (size <= 0)
		return;
	std::vector<char> buf(size);
	Check(OLIBCFileGetKeyValue(path, key.c_str(), buf.data(), size, OLIBC_FILE_KEY_LAST) == size,
	      "last: size");
	Check(strlen(buf.data()) + 1 == (size_t)size, "last: length and value agree");
}

void RunContainerReaders(const char *path, const std::string &key, int cbValue)
{
	SZHASH *hash = OLIBCSzHashAlloc(0);
	SZLIST *list = OLIBCSzListAlloc(0);
	SZLIST *keys = OLIBCSzListAlloc(0);
	OLIBCSzListPush(&keys, key.c_str());
	OLIBCFileGetKeys(path, nullptr, &hash, "=");
	OLIBCFileGetKeys(path, keys, &hash, "=: ");
	OLIBCFileGetPair(path, &hash);
	OLIBCFileGetSection(path, key.c_str(), &hash);
	OLIBCFileEnumSection(path, &list);
	std::vector<char> value(cbValue > 0 ? cbValue : 1);
	OLIBCFileGetSectionValue(path, key.c_str(), key.c_str(), value.data(), cbValue);
	OLIBCFileCheckKeyValue(path, key.c_str(), "yes", 2);
	OLIBCSzListFree(keys);
	OLIBCSzListFree(list);
	OLIBCSzHashFree(hash);
}

void RunLineTests(const std::vector<std::string> &lines, const std::string &key)
{
	static const int kModes[] = {
	    0,
	    OLIBC_FILE_MATCH_PREFIX,
	    OLIBC_FILE_MATCH_SUFFIX,
	    OLIBC_FILE_MATCH_PREFIX | OLIBC_FILE_MATCH_SUFFIX,
	    OLIBC_FILE_MATCH_UPPER,
	    OLIBC_FILE_MATCH_UPPER | OLIBC_FILE_MATCH_PREFIX,
	    OLIBC_FILE_MATCH_UPPER | OLIBC_FILE_MATCH_SUFFIX,
	};
	for (const auto &line : lines) {
		int len = (int)line.size();
		char name[64];
		int isSection = OLIBCFileIsSection(line.c_str(), len);
		Check(OLIBCFileGetSectionName(line.c_str(), len, name, sizeof(name)) <= isSection,
		      "name of a section");
		if (OLIBCFileMatchSection(line.c_str(), len, key.c_str()) == 1)
			Check(isSection == 1, "a matching section line is a section line");
		std::string copy = line;
		OLIBCFileLineKeyMatch(copy.data(), key.c_str());
		for (int mode : kModes) {
			int match = OLIBCFileLineMatch(line.c_str(), key.c_str(), mode);
			// An empty pattern can only come from an empty key, never from
			// an upper-casing that did not fit.
			if (match && !(mode & OLIBC_FILE_MATCH_UPPER))
				Check(key.empty() || line.find(key) != std::string::npos,
				      "plain match holds the pattern");
		}
	}
}

} // namespace

// The readers log some failures; none of that goes to the host's log.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	setlogmask(LOG_MASK(LOG_EMERG));
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	int cbValue = data[0] % 64;
	size_t cbKey = data[1] % 33;
	if (cbKey > size - 2)
		cbKey = size - 2;
	std::string key((const char *)data + 2, cbKey);
	key = key.substr(0, key.find('\0'));
	const uint8_t *body = data + 2 + cbKey;
	size_t cbBody = size - 2 - cbKey;

	std::string path = WriteFile(body, cbBody);
	std::vector<std::string> lines = Lines(body, cbBody);
	CheckGetKeyValue(path.c_str(), key, lines);
	CheckLastOccurrence(path.c_str(), key);
	RunContainerReaders(path.c_str(), key, cbValue);
	RunLineTests(lines, key);
	return 0;
}
