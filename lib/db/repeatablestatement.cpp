/*
 * Decides from the statement text alone whether running it twice leaves the database as one run
 * does. SELECT and DELETE are decided by the verb; for UPDATE the SET clause is cut at WHERE,
 * ORDER BY, LIMIT or the end, split at top-level commas, and every assignment must set a column to
 * a placeholder, number, quoted string or NULL.
 */
#include "repeatablestatement_p.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace TNVPrivate {

namespace {

// Splits at the commas that stand outside quotes and brackets.
QStringList topLevelParts(const QString &text)
{
    QStringList parts;
    QString current;
    QChar quote;
    int depth = 0;
    // Quotes and brackets are tracked so a comma inside them never splits: "a = 1, b = CONCAT(x,
    // 'y,z')" gives "a = 1" and " b = CONCAT(x, 'y,z')".
    for (const QChar c : text) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            quote = c;
        } else if (c == QLatin1Char('(')) {
            ++depth;
        } else if (c == QLatin1Char(')')) {
            --depth;
        } else if (c == QLatin1Char(',') && depth == 0) {
            parts.append(current);
            current.clear();
            continue;
        }
        current.append(c);
    }
    parts.append(current);
    return parts;
}

bool assignsAbsoluteValues(const QString &update)
{
    static const QRegularExpression setClause(
        QStringLiteral("\\bSET\\b(.*?)(?:\\bWHERE\\b|\\bORDER\\s+BY\\b|\\bLIMIT\\b|$)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression absoluteAssignment(
        QStringLiteral("^\\s*[`\"]?\\w+[`\"]?\\s*=\\s*(?::\\w+|\\?|[-+]?\\d+(?:\\.\\d+)?|'[^']*'|NULL)\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch set = setClause.match(update);
    if (!set.hasMatch())
        return false;
    const QStringList assignments = topLevelParts(set.captured(1));
    // REPEATS=REPEATS+1 fails here because its right side is a column expression, not one of the
    // allowed values.
    return std::all_of(assignments.begin(), assignments.end(),
                       [](const QString &assignment) { return absoluteAssignment.match(assignment).hasMatch(); });
}

} // namespace

bool isRepeatableStatement(const QString &statement)
{
    static const QRegularExpression firstWord(QStringLiteral("^\\s*(\\w+)"));
    // A statement with no leading word gives an empty verb and is not repeatable.
    const QString verb = firstWord.match(statement).captured(1).toUpper();
    if (verb == QLatin1String("SELECT") || verb == QLatin1String("DELETE"))
        return true;
    return verb == QLatin1String("UPDATE") && assignsAbsoluteValues(statement);
}

} // namespace TNVPrivate
