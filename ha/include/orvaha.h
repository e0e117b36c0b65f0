/* The high-availability client library. */
#ifndef ORVAHA_H
#define ORVAHA_H

#include "ha_conf.h"
#include "ha_crm.h"
#include "ha_node.h"
#include "ha_state.h"
#include "ha_util.h"

#endif
