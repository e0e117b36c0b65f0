// Fixture machines for the identity digests and the PKI vault: the serial
// entries, the internal interfaces' MAC addresses, "support_xa" and the
// cluster; and the independent oracle (testing/oracle/identity_oracle.py
// with its processor probe) that computes the expected digests, keys, nonce
// and sealed vaults.
#ifndef IDENTITY_FIXTURE_H
#define IDENTITY_FIXTURE_H

#include <stdint.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvaha.h"
#include "testmachine.h"

struct IdMachine {
	std::string serial;            // the box's serial (kernel entry)
	std::vector<std::string> macs; // twelve hexadecimal digits each
	std::string supportXa;         // value of "support_xa" ("" writes no key)
	std::string clusterSerial;     // "" the cluster does not run
};

// Lays the machine down over the previous one.
inline void IdLayDown(const IdMachine &m)
{
	for (const char *f : {HA_RUNNING_MARKER, HA_NOT_RUNNING_MARKER, "/tmp/.ha.conf"})
		unlink(f);
	TMSetKernelEntry("orva_serial", m.serial + "\n");
	TMSetKernelEntry("orva_custom_serial", "CUSTOM-" + m.serial + "\n");
	TMSetKernelEntry("orva_internal_netif_num", std::to_string(m.macs.size()) + "\n");
	std::string lines;
	for (const auto &mac : m.macs)
		lines += mac + "\n";
	TMSetKernelEntry("orva_mac_addresses", lines);
	TMWriteFile("/etc.defaults/orvainfo.conf",
	            m.supportXa.empty() ? "unique=\"qxm_x86\"\n" : "support_xa=\"" + m.supportXa + "\"\n");
	if (!m.clusterSerial.empty()) {
		TMWriteFile(HA_RUNNING_MARKER, "");
		TMWriteFile(HA_CONF_FILE, "ha_sn=\"" + m.clusterSerial + "\"\n");
	}
}

inline std::string Hex(const uint8_t *bytes, size_t n)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (size_t i = 0; i < n; i++) {
		out += digits[bytes[i] >> 4];
		out += digits[bytes[i] & 15];
	}
	return out;
}

inline std::string Hex(const std::string &bytes)
{
	return Hex((const uint8_t *)bytes.data(), bytes.size());
}

inline std::string Unhex(const std::string &hex)
{
	std::string out;
	for (size_t i = 0; i + 1 < hex.size(); i += 2)
		out += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
	return out;
}

// The oracle's answers ("name" -> hex) for a machine whose serial digest is
// made of serial and whose MAC digest of macs, with further arguments.
inline std::map<std::string, std::string> Oracle(const std::string &serial, const std::vector<std::string> &macs,
                                                 const std::vector<std::string> &extra = {})
{
	std::vector<std::string> argv = {"/usr/bin/python3", IDENTITY_ORACLE, "--probe", CPUID_PROBE_BIN,
	                                  "--serial", serial};
	for (const auto &mac : macs) {
		argv.push_back("--mac");
		argv.push_back(mac);
	}
	argv.insert(argv.end(), extra.begin(), extra.end());
	TMResult r = TMRun(argv);
	EXPECT_EQ(r.status, 0) << r.err;
	std::map<std::string, std::string> out;
	std::istringstream in(r.out);
	std::string name, value;
	while (in >> name >> value)
		out[name] = value;
	return out;
}

// A vault's 496 bytes of plaintext.
inline std::string VaultPlain(int seed)
{
	std::string plain(496, '\0');
	for (size_t i = 0; i < plain.size(); i++)
		plain[i] = (char)(i * 7 + (size_t)seed * 13 + 3);
	return plain;
}

#endif
