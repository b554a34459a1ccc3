#pragma once

#include <QString>

// Orders version texts the way update feeds number their releases: "1.10" is newer than "1.9",
// "1.0.1" newer than "1.0", and a release newer than its pre-releases ("1.0" after "1.0b3").
//
// A version is read as a list of parts: runs of digits (numbers, compared by value, however long)
// and runs of other letters (texts, compared as texts); separators ("." and white space) only end
// a part, however many there are. The list goes on with zeros without end, so trailing zeros and
// separators make no difference: "1", "1.0", "1.0.0" and "1.." are the same version. Two versions
// are compared part by part; where they differ in kind, a number beats a text ("1.0b1" before
// "1.0", whose third part is a zero). Every version text has its place in this order: the
// comparison is total and transitive, as sorting and picking the newest item need.
namespace VersionComparator {

// Negative when `a` is older than `b`, zero when they are the same version, positive when newer.
int compare(const QString &a, const QString &b);

} // namespace VersionComparator
