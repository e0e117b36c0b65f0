// The heartbeat interface of the cluster configuration: its own key only,
// cut to the caller's buffer, and refused arguments.
#include <string.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "ha_fixture.h"

TEST(HAConfHeartbeatIfGet, ReadsItsOwnKey)
{
	// len is the buffer size passed in, and value is null where the buffer must stay untouched.
	struct Case {
		const char *name;
		std::string conf;
		int len;
		int ret;
		const char *value;
	} cases[] = {
	    {"plain", "drbd_if=\"eth1\"\n", 16, 0, "eth1"},
	    {"after the interface before binding", "drbd_if_origin=\"eth0\"\ndrbd_if=\"bond0\"\n", 16, 0,
	     "bond0"},
	    {"only the interface before binding", "drbd_if_origin=\"eth0\"\nhost0=\"nodeA\"\n", 16, -1,
	     nullptr},
	    {"cut to the buffer", "drbd_if=\"ovs_bond1\"\n", 6, 0, "ovs_b"},
	    {"one byte: empty", "drbd_if=\"eth1\"\n", 1, 0, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// The cache is removed so that each case reads its own configuration, not a value cached
		// by the case before.
		unlink(kHaCache);
		HaConf(c.conf);
		char buf[64];
		// The buffer is prefilled with x so that a missing terminator or an untouched buffer
		// shows.
		memset(buf, 'x', sizeof(buf));
		EXPECT_EQ(HAConfHeartbeatIfGet(buf, c.len), c.ret);
		if (c.value != nullptr) {
			EXPECT_STREQ(buf, c.value);
		} else {
			EXPECT_EQ(buf[0], 'x') << "the buffer is left alone";
		}
	}
	// Only the case without drbd_if logs this; drbd_if_origin is never taken in its place.
	EXPECT_NE(TMSyslog().find("Failed to get heartbeat interface."), std::string::npos);
}

TEST(HAConfHeartbeatIfGet, RefusedArguments)
{
	HaConf("drbd_if=\"eth1\"\n");
	char buf[16] = "untouched";
	EXPECT_EQ(HAConfHeartbeatIfGet(nullptr, 16), -1);
	EXPECT_EQ(HAConfHeartbeatIfGet(buf, 0), -1);
	EXPECT_EQ(HAConfHeartbeatIfGet(buf, -1), -1);
	EXPECT_STREQ(buf, "untouched");
	EXPECT_NE(TMSyslog().find("Invalid argument"), std::string::npos);
	// Refused arguments log "Invalid argument" but never the lookup failure.
	EXPECT_EQ(TMSyslog().find("Failed to get heartbeat interface."), std::string::npos);
}
