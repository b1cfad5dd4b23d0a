// The drop object: makes a whole window the drop area for dragged files, plain text and HTML, and
// turns each drop into events carrying a Text. It never tells the drag source that the drop took
// place, so a file manager never moves or deletes what was dropped.
//
// Everything here runs on the UI thread.
#ifndef QUARNEL_UI_QT_DROP_OBJECT_H_
#define QUARNEL_UI_QT_DROP_OBJECT_H_

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "engine/base/text.h"
#include "ui/common/drop_rules.h"

class QMimeData;

namespace quarnel::ui {

class DropObject : public QObject {
  Q_OBJECT

 public:
  explicit DropObject(DropSettings settings, QObject* parent = nullptr);

  // Makes the whole of window, over every child it has now, the drop area: the children stop
  // taking drops themselves. True on success; false, changing nothing, when a window is already
  // registered or window is null.
  bool RegisterDropWindow(QWidget* window);

 signals:
  // Raised in this order inside one drop, each only when its kind is accepted and offered.
  // TextReceived only when the data offers no HTML.
  void TextReceived(const quarnel::Text& text);
  void HtmlReceived(const quarnel::Text& html);
  void UrlReceived(const quarnel::Text& urls);
  // Once per drop of files: see DroppedPathsText.
  void FileReceived(const quarnel::Text& paths);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // True when the data offers at least one accepted kind.
  bool Accepts(const QMimeData& data) const;
  void RaiseEvents(const QMimeData& data);

  const DropSettings settings_;
  QPointer<QWidget> window_;
  // Whether the drag under way offered an accepted kind when it entered.
  bool drag_accepted_ = false;
};

// DropEffectFor in Qt's terms: Qt::IgnoreAction stands for none.
Qt::DropAction DropActionFor(Qt::KeyboardModifiers keys, Qt::DropActions allowed);

// The local file paths among the data's URLs, in their order, as the file system's bytes.
TextList LocalFilePaths(const QMimeData& data);

}  // namespace quarnel::ui

#endif  // QUARNEL_UI_QT_DROP_OBJECT_H_
