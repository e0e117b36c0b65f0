// Block devices, stand-in programs, host tools and the IPC namespace of a
// test: file-system images on loop devices under the names a program
// expects, copies of the stand-ins of testing/standins, and a private set of
// System V semaphores.
#include "testmachine.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#ifndef TM_TOOLS_DIR
#error "TM_TOOLS_DIR must name the directory of the host tools of the machine"
#endif
#ifndef TM_STANDINS_DIR
#error TM_STANDINS_DIR must name the directory of the stand-in programs
#endif

namespace
{

// Descriptors of the loop devices this process attached. Each device is
// marked to detach itself once it is neither open nor mounted, so closing
// them (at the latest when the process ends) detaches the devices.
struct AttachedLoops {
	std::vector<int> fds;
	std::vector<std::string> nodes; // the nodes made for them
	~AttachedLoops()
	{
		for (int fd : fds)
			close(fd);
	}
};

AttachedLoops gLoops;

} // namespace

void TMMakeExt2Image(const std::string &image, uint64_t sizeBytes,
                     const std::map<std::string, std::string> &files)
{
	std::string root = image + ".d";
	TMRun({"/bin/rm", "-rf", root, image});
	TMMkdirP(root);
	for (const auto &[name, content] : files)
		TMWriteFile(root + "/" + name, content);
	TMResult r = TMRun({"/sbin/mke2fs", "-q", "-F", "-t", "ext2", "-d", root, image,
	                    std::to_string(sizeBytes / 1024) + "k"});
	ASSERT_EQ(r.status, 0) << "mke2fs " << image << ": " << r.err;
	TMRun({"/bin/rm", "-rf", root});
}

std::string TMAttachLoop(const std::string &image, const std::string &node)
{
	TMMakeLoopNodes(256);
	TMResult r = TMRun({"/sbin/losetup", "--find", "--show", image});
	if (r.status != 0 || r.out.compare(0, 9, "/dev/loop") != 0) {
		ADD_FAILURE() << "losetup " << image << ": " << r.err;
		return "";
	}
	std::string dev = r.out.substr(0, r.out.find('\n'));
	unsigned minorNo = (unsigned)std::stoul(dev.substr(9));
	int fd = open(dev.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		ADD_FAILURE() << "open " << dev << ": " << strerror(errno);
		TMRun({"/sbin/losetup", "-d", dev});
		return "";
	}
	gLoops.fds.push_back(fd);
	// Detaching a device that is still open only marks it to detach itself
	// once the last user (this process, a mount) lets go of it.
	TMRun({"/sbin/losetup", "-d", dev});
	unlink(node.c_str());
	if (mknod(node.c_str(), S_IFBLK | 0660, makedev(7, minorNo)) != 0)
		ADD_FAILURE() << "mknod " << node << ": " << strerror(errno);
	gLoops.nodes.push_back(node);
	return dev;
}

void TMDetachLoops()
{
	// A node left behind would name whatever device the number is given
	// to next.
	for (const auto &node : gLoops.nodes)
		unlink(node.c_str());
	for (int fd : gLoops.fds)
		close(fd);
	gLoops.nodes.clear();
	gLoops.fds.clear();
}

void TMInstallStandin(const std::string &name, const std::string &path)
{
	std::string content = TMReadFile(std::string(TM_STANDINS_DIR) + "/" + name);
	ASSERT_FALSE(content.empty()) << "no stand-in " << name;
	TMWriteFile(path, content, 0755);
}

std::string TMToolPath(const std::string &name)
{
	return std::string(TM_TOOLS_DIR) + "/" + name;
}

TMResult TMRunPausesAnswered(const std::vector<std::string> &argv, const std::string &dir,
			     std::vector<std::string> *pauses)
{
	// Only fsync calls on a path that never exists are counted: nothing
	// fails, and the record holds the skipped pauses alone.
	const char kPauses[] = "/run/machine/pauses";
	unlink(kPauses);
	std::vector<std::string> run = {TMToolPath("io_fault"), "-s", "-k", "fsync", "-w", kPauses,
					"-p", "/run/machine/nothing", "--"};
	run.insert(run.end(), argv.begin(), argv.end());
	TMResult r = TMRun(run, dir);
	pauses->clear();
	for (const auto &p : TMLines(TMReadFile(kPauses)))
		if (p.rfind("sleep 0.", 0) != 0)
			pauses->push_back(p);
	return r;
}
