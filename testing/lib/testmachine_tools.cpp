// Helpers around the recording tool stand-in (testing/standins/clustertool.cpp).
#include <dirent.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testmachine.h"

static const char kToolDir[] = "/run/machine/cluster";

void TMInstallTool(const std::string &path)
{
	std::string content = TMReadFile(TMToolPath("clustertool"));
	ASSERT_FALSE(content.empty()) << "no tool stand-in";
	TMWriteFile(path, content, 0755);
	// The replies directory must exist before TMToolReply numbers its files.
	TMMkdirP(std::string(kToolDir) + "/replies");
}

// Backslash, tab and newline are escaped so an argument cannot break the tab-separated,
// one-line-per-call format; CallSplit reverses this.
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

void TMToolReply(const std::vector<std::string> &call, int status, const std::string &output, bool once)
{
	std::string key;
	for (const auto &a : call) {
		if (!key.empty())
			key += '\t';
		key += Escape(a);
	}
	// Each reply takes the lowest free number, so numbering follows the order of TMToolReply
	// calls. The file holds the key line, then the status line ("once:" prefix, "kill" for a
	// negative status), then the output.
	int n = 0;
	while (TMExists(std::string(kToolDir) + "/replies/" + std::to_string(n)))
		n++;
	std::string st = once ? "once:" : "";
	st += status < 0 ? std::string("kill") : std::to_string(status);
	TMWriteFile(std::string(kToolDir) + "/replies/" + std::to_string(n), key + "\n" + st + "\n" + output);
}

void TMToolWriteLater(const std::vector<std::string> &call, int delayMs, const std::string &path,
		      const std::string &content)
{
	std::string key;
	for (const auto &a : call) {
		if (!key.empty())
			key += '\t';
		key += Escape(a);
	}
	std::string dir = std::string(kToolDir) + "/writes/";
	TMMkdirP(dir);
	int n = 0;
	while (TMExists(dir + std::to_string(n)))
		n++;
	// The file layout is the key line, a "delayMs path" line, then content.
	TMWriteFile(dir + std::to_string(n), key + "\n" + std::to_string(delayMs) + " " + path + "\n" + content);
}

// The pieces of one escaped call line.
static std::vector<std::string> CallSplit(const std::string &line)
{
	// Starts with one empty piece, so an empty line gives {""}. A trailing lone backslash is kept
	// as is, and any other escaped character stands for itself.
	std::vector<std::string> call(1);
	for (size_t i = 0; i < line.size(); i++) {
		if (line[i] == '\t') {
			call.emplace_back();
		} else if (line[i] == '\\' && i + 1 < line.size()) {
			char c = line[++i];
			call.back() += c == 't' ? '\t' : c == 'n' ? '\n' : c;
		} else {
			call.back() += line[i];
		}
	}
	return call;
}

std::vector<std::vector<std::string>> TMToolCalls()
{
	std::vector<std::vector<std::string>> calls;
	for (const auto &line : TMLines(TMReadFile(std::string(kToolDir) + "/calls")))
		calls.push_back(CallSplit(line));
	return calls;
}

std::vector<std::string> TMToolEnv()
{
	return TMLines(TMReadFile(std::string(kToolDir) + "/env"));
}
