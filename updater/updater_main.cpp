// The updater's only entry point.
#include "updater.h"

int main(int argc, char **argv)
{
	return UPDTMain(argc, argv);
}
