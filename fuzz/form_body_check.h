// SPDX-License-Identifier: MIT
#ifndef TNV_FUZZ_FORM_BODY_CHECK_H
#define TNV_FUZZ_FORM_BODY_CHECK_H

// The form bodies that rules become go to the console as they are. Whatever
// the rule's texts hold, a body must keep its shape: "key=value" pairs joined
// by "&", every other byte unreserved or a percent escape, so that no text of
// a rule can add a field, end one early or change another's value.

#include <QByteArray>
#include <QList>

#include <cstdio>
#include <cstdlib>

inline bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

inline bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

/** Aborts with the body when it breaks the shape above or does not start with the pair first. */
inline void checkFormBody(const QByteArray &body, const QByteArray &first)
{
    bool ok = body == first || body.startsWith(QByteArray(first + '&'));
    for (const QByteArray &pair : body.split('&')) {
        // An empty key is the file's doing (text straight inside a container),
        // not the encoder's; one raw '=' per pair is what matters.
        ok = ok && pair.count('=') == 1;
        for (qsizetype i = 0; ok && i < pair.size(); ++i) {
            if (pair[i] == '%')
                ok = i + 2 < pair.size() && isHexDigit(pair[i + 1]) && isHexDigit(pair[i + 2]);
            else
                ok = isUnreserved(pair[i]) || pair[i] == '=';
        }
    }
    if (!ok) {
        std::fprintf(stderr, "malformed form body: %s\n", body.constData());
        std::abort();
    }
}

#endif
