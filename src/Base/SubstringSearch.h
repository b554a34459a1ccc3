#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Which of many texts occur in one long text, found in one pass over it (an Aho-Corasick automaton
// of the needles). Searching for each needle on its own costs the long text's length per needle,
// which is quadratic when both come from the same untrusted reply; this costs the length of the
// long text plus the needles' total length. Matching is by UTF-16 code unit, exactly as
// QString::contains with case sensitivity.
//
// Safe to call from any thread.
namespace SubstringSearch {

// For each needle, in the order given, whether `text` contains it. An empty needle is contained in
// every text.
QList<bool> containedIn(const QStringList &needles, const QString &text);

} // namespace SubstringSearch
