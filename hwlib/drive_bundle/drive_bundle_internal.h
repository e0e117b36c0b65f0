// Internal to the drive list and the drive attribute database.
#ifndef DRIVE_BUNDLE_INTERNAL_H
#define DRIVE_BUNDLE_INTERNAL_H

#include <json-c/json.h>

#include "orva_drive_bundle.h"

extern "C" {
// The description of a bundle drive from its model object of the attribute
// database (*out must be NULL): 0 with the conf in *out, 1 when the model is
// not a bundle drive, -1 when a required member is missing (*out NULL).
int DriveBundleModelConfFromJson(json_object *model, DRIVE_BUNDLE_MODEL_CONF **out);
}

#endif
