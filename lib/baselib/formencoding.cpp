#include "formencoding_p.h"

namespace tnv {

QByteArray encodeFormFields(const QList<QPair<QByteArray, QByteArray>> &fields)
{
    QByteArray body;
    for (const auto &field : fields) {
        if (!body.isEmpty())
            body += '&';
        // toPercentEncoding with no exceptions keeps exactly the unreserved set.
        body += field.first.toPercentEncoding() + '=' + field.second.toPercentEncoding();
    }
    return body;
}

} // namespace tnv
