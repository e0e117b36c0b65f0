// Shared by the 9705 sources: the common start, the selector of a pin and
// the register sequences.
#ifndef EBOX_9705_H
#define EBOX_9705_H

#include "ebox_internal.h"
#include "olibc_error.h"

#define EBOX_9705_NO_PIN 0xFF

extern "C" {
// EBoxErrorCheck with the failure recorded (a NULL handle as a bad
// parameter): -1 failed, 1 in error handling, 0 go on.
int EBox9705Begin(EBOX_HANDLE *h);
// A register read with any failure recorded: 1 / 0.
int32_t EBox9705Read(EBOX_HANDLE *h, int32_t pin, uint32_t *value, int32_t lock);
// The selector of pin, or -1 with the failure recorded (no PinMap slot, or a
// pin the chip does not have).
int32_t EBox9705Selector(EBOX_HANDLE *h, int32_t pin);
// Read-modify-write of pin under the semaphore: the mask bits replaced by
// bits (on pin 20 the press bit cleared too): 1 / 0.
int32_t EBox9705Rmw(EBOX_HANDLE *h, int32_t pin, uint32_t mask, uint32_t bits);
}

#endif
