// The updater's only entry point.
#include "updater.h"

int main(int argc, char **argv)
{
	// Every step judges its commands by their exit status, which an
	// inherited ignored SIGCHLD would hide.
	UPDTSigchldDefault();
	return UPDTMain(argc, argv);
}
