// Credential step of the child-process functions (not exported).
#ifndef CRED_INTERNAL_H
#define CRED_INTERNAL_H

// Makes the calling process the owner of the file that path names (links
// followed) for good: groups, then real, effective and saved gid and uid,
// so that the program it runs next cannot take root back. 1 done, 0 failed.
__attribute__((visibility("hidden"))) bool CredBecomeExecutableOwner(const char *path);

#endif
