// SPDX-License-Identifier: MIT
#pragma once

#include "portlist.h"
#include "portmap.h"

#include <QString>

// What COM 1 and COM 2 stand for right now and why, for a person reading a terminal: the choice
// for each number with its reason, every port the system offers with its description and
// links, and every port left out with the reason. Made from a listing, so it opens nothing.
QString portReport(const PortDevices& devices, const PortListing& listing);
