#ifndef TNVLIB_YJSONWRITER_P_H
#define TNVLIB_YJSONWRITER_P_H

#include <QString>

struct YJSONNode;

namespace yjson {

/** Compact JSON text of a node and everything below it; no node formats as null. */
QString format(const YJSONNode *node);

/** The shortest decimal text that reads back as the same double ("3" for 3.0, "0.1"). */
QString doubleText(double value);

} // namespace yjson

#endif
