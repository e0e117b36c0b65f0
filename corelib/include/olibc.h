/* The core system library's public interface. */
#ifndef OLIBC_H
#define OLIBC_H

#include "olibc_error.h"
#include "olibc_banner.h"
#include "olibc_unicode.h"
#include "olibc_szlist.h"
#include "olibc_szhash.h"
#include "olibc_string.h"

#endif
