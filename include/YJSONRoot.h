// SPDX-License-Identifier: MIT
#ifndef TNVLIB_YJSONROOT_H
#define TNVLIB_YJSONROOT_H

#include "YJSONElement.h"

#include <QByteArray>
#include <QString>

#include <memory>

/**
 * The root of a JSON tree: an empty array or object to fill, or a document
 * parsed from UTF-8 bytes. Member order is kept as written. Copies share the
 * tree, as elements do.
 *
 * Parsing never throws: invalid input leaves isOk() false, errorString() says
 * why and where (a byte offset) and toElement() is a null element. Anything
 * outside RFC 8259 is invalid, including trailing characters and invalid
 * UTF-8. Nesting deeper than MaxDepth is refused, so hostile input cannot
 * exhaust the stack, and so is a document of more than MaxValues values
 * (scalars, arrays and objects), so that it cannot exhaust memory: a parsed
 * scalar takes 32 bytes, its text as UTF-16 besides. Integers that do not fit
 * 64 bits read as doubles; escaped surrogates that do not pair are kept as
 * they are.
 */
class TNVLIB_EXPORT YJSONRoot
{
public:
    static constexpr int MaxDepth = 512;
    static constexpr int MaxValues = 1024 * 1024;

    /** An empty root of type YJSONElement::TYPE_ARRAY (5) or TYPE_OBJECT (6); other types throw YException. */
    explicit YJSONRoot(int type);
    /** Parses a JSON text. */
    explicit YJSONRoot(const QByteArray &json);
    ~YJSONRoot();
    YJSONRoot(const YJSONRoot &other);
    YJSONRoot &operator=(const YJSONRoot &other);

    bool isOk() const;
    QString errorString() const;
    /** The root element; shares contents with the root. */
    YJSONElement toElement() const;

private:
    friend class TNVPrivate::YJSONAccess;

    struct Private;
    std::unique_ptr<Private> d;
};

#endif
