// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_YJSONWRITER_P_H
#define TNVLIB_YJSONWRITER_P_H

#include <QByteArray>
#include <QString>

namespace TNVPrivate {

struct YJSONRef;

/** Compact JSON text of a node and everything below it; no node formats as null. */
QString format(YJSONRef node);

/**
 * The same text as format(), already encoded as UTF-8 (what the pipe sends),
 * without the UTF-16 text in between.
 */
QByteArray formatUtf8(YJSONRef node);

/** The shortest decimal text that reads back as the same double ("3" for 3.0, "0.1"). */
QString doubleText(double value);

} // namespace TNVPrivate

#endif
