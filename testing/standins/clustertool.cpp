// Recording stand-in for the cluster tools of the high-availability package
// (crm, crm_resource, crm_node, cibadmin, corosync-objctl, the address
// resource agent), installed by tests under each tool's name.
//
// Each call appends one line to /run/machine/cluster/calls: the program's
// name and its arguments, separated by tabs, with "\\", "\t" and "\n"
// escaped; and one line "name OCF_ROOT" (its value, or "-" when unset) to
// /run/machine/cluster/env.
//
// The answer comes from the reply files /run/machine/cluster/replies/0, 1,
// ... (read in order until one is missing): a first line with the escaped
// call line to match (or the name, a tab and "*" for any call of that
// program), a second line with the exit status ("kill" makes the program
// kill itself; a "once:" prefix makes the reply answer one call only), and
// the rest, written to standard output. An exact match wins over a "*"
// match; a call without a match prints nothing and exits 0.
//
// A call may also write a file later, as a peer answers: each write file
// /run/machine/cluster/writes/0, 1, ... (read in order until one is missing)
// whose first line matches the call as above has a second line "<delay in
// ms> <path>" and the content as the rest. A background process writes the
// content to the path after the delay (through a temporary file and a
// rename, mode 0644), while the call itself answers at once. In the path,
// "{reqpid}" stands for the process id of a web-API request message, the
// number after "API_REQ" at the start of the call's last argument.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

static const char kDir[] = "/run/machine/cluster";

static std::string Escape(const std::string &s)
{
	std::string out;
	for (char c : s) {
		if (c == '\\')
			out += "\\\\";
		else if (c == '\t')
			out += "\\t";
		else if (c == '\n')
			out += "\\n";
		else
			out += c;
	}
	return out;
}

static void Append(const std::string &path, const std::string &line)
{
	std::ofstream out(path, std::ios::app);
	out << line << "\n";
}

struct Reply {
	bool found = false;
	int n = -1;
	std::string status, output;
};

// The reply file n, when its key is key.
static bool ReplyRead(int n, const std::string &key, Reply *reply, bool *exists)
{
	std::ifstream in(std::string(kDir) + "/replies/" + std::to_string(n));
	*exists = in.is_open();
	std::string first, status;
	if (!*exists || !std::getline(in, first) || first != key || !std::getline(in, status))
		return false;
	std::stringstream rest;
	rest << in.rdbuf();
	reply->found = true;
	reply->n = n;
	reply->status = status;
	reply->output = rest.str();
	return true;
}

static Reply ReplyFind(const std::string &line, const std::string &name)
{
	Reply exact, any;
	bool exists = true;
	for (int n = 0; exists && !exact.found; n++) {
		if (!ReplyRead(n, line, &exact, &exists) && !any.found && exists)
			ReplyRead(n, name + "\t*", &any, &exists);
	}
	return exact.found ? exact : any;
}

// The process id of a web-API request message ("API_REQ %8d..."), or "".
static std::string RequestPid(const std::string &arg)
{
	if (arg.rfind("API_REQ", 0) != 0)
		return "";
	size_t at = arg.find_first_not_of(' ', 7);
	size_t end = arg.find_first_not_of("0123456789", at);
	return at == std::string::npos ? "" : arg.substr(at, end - at);
}

// Writes content to path after delayMs in a detached process.
static void WriteLater(int delayMs, const std::string &path, const std::string &content)
{
	pid_t pid = fork();
	if (pid != 0)
		return;
	setsid();
	int null = open("/dev/null", O_RDWR);
	for (int fd = 0; fd < 3; fd++)
		dup2(null, fd);
	for (int fd = 3; fd < 256; fd++)
		close(fd);
	usleep((useconds_t)delayMs * 1000);
	std::string tmp = path + ".writing." + std::to_string(getpid());
	int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
	if (fd >= 0) {
		fchmod(fd, 0644);
		bool ok = write(fd, content.data(), content.size()) == (ssize_t)content.size();
		close(fd);
		if (!ok || rename(tmp.c_str(), path.c_str()) != 0)
			unlink(tmp.c_str());
	}
	_exit(0);
}

// Starts every write whose key matches the call.
static void StartWrites(const std::string &line, const std::string &name, const std::string &lastArg)
{
	for (int n = 0;; n++) {
		std::ifstream in(std::string(kDir) + "/writes/" + std::to_string(n));
		if (!in.is_open())
			break;
		std::string key, when;
		if (!std::getline(in, key) || (key != line && key != name + "\t*") || !std::getline(in, when))
			continue;
		std::stringstream rest;
		rest << in.rdbuf();
		size_t space = when.find(' ');
		if (space == std::string::npos)
			continue;
		std::string path = when.substr(space + 1);
		size_t at = path.find("{reqpid}");
		if (at != std::string::npos)
			path.replace(at, 8, RequestPid(lastArg));
		WriteLater(atoi(when.substr(0, space).c_str()), path, rest.str());
	}
}

int main(int argc, char **argv)
{
	std::string name = argv[0];
	name = name.substr(name.rfind('/') + 1);
	std::string line = Escape(name);
	for (int i = 1; i < argc; i++)
		line += "\t" + Escape(argv[i]);
	Append(std::string(kDir) + "/calls", line);
	const char *ocf = getenv("OCF_ROOT");
	Append(std::string(kDir) + "/env", name + " " + (ocf != nullptr ? ocf : "-"));

	StartWrites(line, name, argc > 1 ? argv[argc - 1] : "");
	Reply reply = ReplyFind(line, name);
	if (!reply.found)
		return 0;
	if (reply.status.rfind("once:", 0) == 0) {
		reply.status = reply.status.substr(5);
		std::ofstream used(std::string(kDir) + "/replies/" + std::to_string(reply.n), std::ios::trunc);
		used << "-used-\n0\n";
	}
	fwrite(reply.output.data(), 1, reply.output.size(), stdout);
	fflush(stdout);
	if (reply.status == "kill")
		kill(getpid(), SIGKILL);
	return atoi(reply.status.c_str());
}
