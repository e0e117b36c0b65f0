/* The export mark of the core, hardware and high-availability libraries.
 *
 * The libraries are built with hidden visibility: a function is exported
 * only when its declaration in a public header begins with QXM_EXPORT, as
 *
 *     QXM_EXPORT int OLIBCFileExist(const char *szPath);
 *
 * A new public function gets the mark in its header (and the header
 * includes this file); helpers shared between a library's sources are
 * declared in its internal headers without it and stay inside the library.
 * The CTest test Exports.<library> compares each library's dynamic symbols
 * with the functions its headers declare. */
#ifndef OLIBC_EXPORT_H
#define OLIBC_EXPORT_H

#define QXM_EXPORT __attribute__((visibility("default")))

#endif
