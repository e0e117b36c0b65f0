// cksum for the test machine: "cksum -o 3 [FILE...]" prints the ISO/IEC
// 8802-3 CRC-32 (zlib's crc32), the byte count and the name of each file
// (no name for standard input), as the traditional "-o 3" algorithm does.
// Anything else goes to the distribution's own cksum.
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

static int SumFile(const char *name)
{
	int fd = name ? open(name, O_RDONLY) : 0;
	if (fd < 0) {
		fprintf(stderr, "cksum: %s: cannot open\n", name);
		return 1;
	}
	uLong crc = crc32(0L, Z_NULL, 0);
	uint64_t total = 0;
	unsigned char buf[65536];
	ssize_t n;
	while ((n = read(fd, buf, sizeof(buf))) > 0) {
		crc = crc32(crc, buf, (uInt)n);
		total += (uint64_t)n;
	}
	if (name)
		close(fd);
	if (n < 0) {
		fprintf(stderr, "cksum: %s: read error\n", name ? name : "stdin");
		return 1;
	}
	if (name)
		printf("%lu %" PRIu64 " %s\n", (unsigned long)crc, total, name);
	else
		printf("%lu %" PRIu64 "\n", (unsigned long)crc, total);
	return 0;
}

int main(int argc, char **argv)
{
	int first = 0;
	if (argc >= 3 && strcmp(argv[1], "-o") == 0 && strcmp(argv[2], "3") == 0)
		first = 3;
	else if (argc >= 2 && strcmp(argv[1], "-o3") == 0)
		first = 2;
	if (first == 0) {
		argv[0] = (char *)"/usr/bin/cksum.debian";
		execv(argv[0], argv);
		perror("cksum");
		return 1;
	}
	if (first == argc)
		return SumFile(nullptr);
	int rc = 0;
	for (int i = first; i < argc; i++)
		rc |= SumFile(argv[i]);
	return rc;
}
