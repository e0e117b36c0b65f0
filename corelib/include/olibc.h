/* The core system library's public interface. */
#ifndef OLIBC_H
#define OLIBC_H

#include "olibc_error.h"
#include "olibc_banner.h"
#include "olibc_unicode.h"
#include "olibc_szlist.h"
#include "olibc_szhash.h"
#include "olibc_string.h"
#include "olibc_cksum.h"
#include "olibc_fs.h"
#include "olibc_volume.h"
#include "olibc_service.h"
#include "olibc_conf.h"
#include "olibc_serial.h"
#include "olibc_proc_util.h"

#endif
