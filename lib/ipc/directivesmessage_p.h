// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_DIRECTIVESMESSAGE_P_H
#define TNVLIB_DIRECTIVESMESSAGE_P_H

#include <QByteArray>
#include <QString>

#include <list>
#include <map>

// The two directives messages, written from the caller's names and map and
// read into the result, without a JSON tree in between: a list of a thousand
// names would otherwise cost a node, a handle and a copy of every text on
// each side. The bytes are those the tree of the same message would give.
namespace TNVPrivate {

// Both write a frame (HeaderSize bytes of room for the header, then the
// body) into the memory of buffer, whatever it held.

/** {"type":<get directives>,"directives":[<names in order>]} */
QByteArray directivesRequest(const std::list<QString> &names, QByteArray buffer);

/** [{"name":<name>,"value":<value>},...] in the map's (ascending) order. */
QByteArray directivesReply(const std::map<QString, QString> &directives, QByteArray buffer);

/**
 * Reads a reply of exactly the shape directivesReply() writes into values
 * (a name listed twice keeps its later value). False, values untouched, for
 * any other text, valid or not, and for one of more values than a document
 * may hold: the caller then parses it as a document, which decides what it
 * means.
 */
bool readDirectivesReply(const QByteArray &body, std::map<QString, QString> &values);

} // namespace TNVPrivate

#endif
