// SPDX-License-Identifier: MIT
#include "xmlpass.h"

#include <QFile>
#include <QXmlStreamReader>

bool readEveryXmlToken(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QXmlStreamReader reader(&file);
    // atEnd() also becomes true at the first error, so malformed input ends the loop and
    // hasError() reports it.
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}
