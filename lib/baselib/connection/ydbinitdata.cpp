// SPDX-License-Identifier: MIT
#include "YDbInitData.h"

// All four special members are defaulted, so copy and assignment go member by member.
YDbInitData::YDbInitData() = default;
YDbInitData::YDbInitData(const YDbInitData &) = default;
YDbInitData &YDbInitData::operator=(const YDbInitData &) = default;
YDbInitData::~YDbInitData() = default;
