// SPDX-License-Identifier: MIT
#ifndef TNV_BENCH_XMLPASS_H
#define TNV_BENCH_XMLPASS_H

#include <QString>

/** The least a reader of an XML file does: every token read by a bare QXmlStreamReader. False when it does not parse. */
bool readEveryXmlToken(const QString &path);

#endif
