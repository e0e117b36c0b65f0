// The updater's only entry point.
#include <sys/stat.h>

#include "updater.h"

int main(int argc, char **argv)
{
	// What the updater and its children make gets its mode from the code,
	// never from the caller's umask: a service manager may start the
	// update with a umask of 0, and nothing made in /tmp or on the volume
	// may then be writable by group or others.
	umask(022);
	// Every step judges its commands by their exit status, which an
	// inherited ignored SIGCHLD would hide.
	UPDTSigchldDefault();
	return UPDTMain(argc, argv);
}
