// SPDX-License-Identifier: MIT
#include "YJSONRoot.h"

#include "YException.h"
#include "baselib/json/yjsonaccess_p.h"
#include "baselib/json/yjsonparser_p.h"

// Holds the root element, or an empty error for a root that is well formed; a failed parse leaves
// m_root default and fills m_error instead.
struct YJSONRoot::Private
{
    YJSONElement m_root;
    QString m_error;
    bool m_overBudget = false;
};

YJSONRoot::YJSONRoot(int type)
    : d(std::make_unique<Private>())
{
    // Only an array or an object can be a root; any other type throws instead of building an empty
    // root.
    if (type == YJSONElement::TYPE_ARRAY)
        d->m_root = YJSONElement::createArray(QString());
    else if (type == YJSONElement::TYPE_OBJECT)
        d->m_root = YJSONElement::createObject(QString());
    else
        throw YException(QStringLiteral("YJSONRoot: a root is an array (5) or an object (6), not type %1").arg(type));
}

YJSONRoot::YJSONRoot(const QByteArray &json)
    : d(std::make_unique<Private>())
{
    TNVPrivate::YJSONParser parser(json.constData(), json.constData() + json.size());
    const TNVPrivate::YJSONRef root = parser.parse();
    // A null node means the parse failed: error() says why, and overBudget() tells a refusal for
    // too many values apart from bad syntax.
    if (root.node) {
        d->m_root = YJSONElement(root.node, root.pool);
    } else {
        d->m_error = parser.error();
        d->m_overBudget = parser.overBudget();
    }
}

YJSONRoot::~YJSONRoot() = default;

YJSONRoot::YJSONRoot(const YJSONRoot &other)
    : d(std::make_unique<Private>(*other.d))
{
}

YJSONRoot &YJSONRoot::operator=(const YJSONRoot &other)
{
    *d = *other.d;
    return *this;
}

bool YJSONRoot::isOk() const
{
    // A root built by type never sets an error, so it always reads as ok.
    return d->m_error.isEmpty();
}

QString YJSONRoot::errorString() const
{
    return d->m_error;
}

YJSONElement YJSONRoot::toElement() const
{
    return d->m_root;
}

bool TNVPrivate::YJSONAccess::overBudget(const YJSONRoot &root)
{
    return root.d->m_overBudget;
}
