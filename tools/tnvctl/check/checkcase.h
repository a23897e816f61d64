// SPDX-License-Identifier: MIT
#ifndef TNVCTL_CHECK_CHECKCASE_H
#define TNVCTL_CHECK_CHECKCASE_H

// What `tnvctl check component` runs: one case per thing docs/PROTOCOL.md asks
// of a component, each with the sentence it checks. The help, the man page and
// the report are all made from checkCases().

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

/** Ordered from good to bad, so that the worse of two is the larger. */
enum class Verdict { Pass, Warn, Fail };

struct Finding
{
    Verdict verdict = Verdict::Pass;
    QString happened;
};

/** The component under check. */
struct CheckTarget
{
    QByteArray path;
    /** The socket lies in the per-user directory of bare pipe names. */
    bool perUserDirectory = false;
};

struct CheckCase
{
    QString id;
    QString sent;
    /** Where docs/PROTOCOL.md says what must happen, and what it says there. */
    QString section;
    QString says;
    /** When false the protocol leaves the matter to the component: a miss is a warning. */
    bool required = true;
    /** Socket and directory permissions, left out by --protocol-only. */
    bool safety = false;
    std::function<Finding(const CheckTarget &)> run;
};

/** Every case in the order it runs: the fixed exchanges of the vectors file, then the others. */
const std::vector<CheckCase> &checkCases();

/** The fixed exchanges, read from the vectors file carried in the tool. */
std::vector<CheckCase> vectorCases();
/** The cases that are not a fixed exchange: several clients, timing, clients that misbehave. */
std::vector<CheckCase> behaviourCases();
/** The socket's and its directory's permissions, left out by --protocol-only. */
std::vector<CheckCase> safetyCases();

/** A case of the code's own table (the fixed exchanges come from the vectors file). */
inline CheckCase makeCase(const char *id, const char *sent, const char *section, const char *says,
                          Finding (*run)(const CheckTarget &), bool safety = false)
{
    return CheckCase{QLatin1String(id), QString::fromUtf8(sent), QString::fromUtf8(section), QString::fromUtf8(says),
                     true, safety, run};
}

#endif
