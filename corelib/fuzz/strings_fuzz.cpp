// libFuzzer target: the input drives the list and hash differential driver;
// any disagreement with the models aborts.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "strings_diff_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0) {
		return 0;
	}
	std::string why = data[0] & 1 ? diff::RunHash(data + 1, size - 1) : diff::RunList(data + 1, size - 1);
	if (!why.empty()) {
		fprintf(stderr, "%s mismatch: %s\n", data[0] & 1 ? "hash" : "list", why.c_str());
		abort();
	}
	return 0;
}
