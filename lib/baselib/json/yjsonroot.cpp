#include "YJSONRoot.h"

#include "YException.h"
#include "baselib/json/yjsonparser_p.h"

YJSONRoot::YJSONRoot(int type)
{
    if (type == YJSONElement::TYPE_ARRAY)
        m_root = YJSONElement::createArray(QString());
    else if (type == YJSONElement::TYPE_OBJECT)
        m_root = YJSONElement::createObject(QString());
    else
        throw YException(QStringLiteral("YJSONRoot: a root is an array (5) or an object (6), not type %1").arg(type));
}

YJSONRoot::YJSONRoot(const QByteArray &json)
{
    TNVPrivate::YJSONParser parser(json.constData(), json.constData() + json.size());
    const TNVPrivate::YJSONRef root = parser.parse();
    if (root.node) {
        m_root = YJSONElement(root.node, root.pool);
    } else {
        m_error = parser.error();
        m_overBudget = parser.overBudget();
    }
}

YJSONRoot::~YJSONRoot() = default;
YJSONRoot::YJSONRoot(const YJSONRoot &other) = default;
YJSONRoot &YJSONRoot::operator=(const YJSONRoot &other) = default;

bool YJSONRoot::isOk() const
{
    return m_error.isEmpty();
}

QString YJSONRoot::errorString() const
{
    return m_error;
}

YJSONElement YJSONRoot::toElement() const
{
    return m_root;
}
