#pragma once
// Access keys of the buttons (Alt+letter). The caption keeps its text: the
// key is marked in it where the caption has its letter ("&Next ->"), and is
// added after it in parentheses where it has not ("次へ ＞(&N)"; before
// the ellipsis of a caption that has one, "詳細を保存(&D)…"), as Japanese
// captions carry them.

#include <QChar>
#include <QString>

namespace qz {

// The caption with the access key marked.
QString withAccessKey(const QString& caption, QChar key);
// The caption as its text was given: the mark (and a key added in
// parentheses) taken away; "&&" stands for "&".
QString withoutAccessKey(const QString& caption);

}  // namespace qz
