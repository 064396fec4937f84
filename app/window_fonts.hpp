#pragma once
// The faces the window asks for: a control's own face, the face the system draws it with where
// that one is missing (so Latin text looks as before), then faces for Traditional Chinese
// before Simplified ones. The window's Chinese texts (the "載入Bin檔失敗!" box, an Origin from
// the settings) are then drawn by one of these wherever one is installed, not by whatever the
// system's fallback picks for Han characters (often a Japanese or Simplified face, or none).
#include <QFont>
#include <QString>
#include <QStringList>

namespace velkor::app {

QStringList WindowFamilies(const QString& face);

// `font` asking for WindowFamilies of its own face.
QFont WithChineseFaces(QFont font);

}  // namespace velkor::app
