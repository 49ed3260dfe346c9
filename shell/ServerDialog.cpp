#include "shell/ServerDialog.h"

#include <algorithm>

#include "controls/Scaling.h"
#include "system/Catalogue.h"
#include "system/Message.h"
#include "shell/ModalDialog.h"
#include "window/Window.h"
#include "text/Text.h"
#include "text/WordWrap.h"

namespace fv {

using namespace serverdialog;

// ============================================================================
// Dialog units
// ============================================================================

DialogUnits DialogUnits::fromFont(const Font& font) {
  DialogUnits u;
  if (font.isEmpty()) return u;
  // GdiGetCharDimensions: the extent of the 52 letters, averaged per letter
  // and rounded; the cell height of the font.
  const int width = font.measure(u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz").width;
  u.baseX = std::max(1, (width / 26 + 1) / 2);
  u.baseY = std::max(1, font.cellHeight());
  return u;
}

int DialogUnits::x(int units) const { return muldiv(units, baseX, 4); }
int DialogUnits::y(int units) const { return muldiv(units, baseY, 8); }

Rect DialogUnits::rect(int ux, int uy, int uw, int uh, int originX, int originY) const {
  // Position and size are converted each on its own, as the dialog manager
  // does when it creates the controls.
  const int left = originX + x(ux);
  const int top = originY + y(uy);
  return {left, top, left + x(uw), top + y(uh)};
}

Font dialogFont(int dpi) { return Font::create(u"Tahoma", -muldiv(8, dpi, 72), FW_NORMAL); }

void paintDialogCaption(Canvas& canvas, const Rect& caption, const Rect& okButton, std::u16string_view title,
                        bool okLit, const Font& font, const DialogColours& colours, int dpi) {
  canvas.gradientFill(caption, true, colours.captionTop, colours.captionBottom);
  const Scaling scale(dpi);
  const auto px = [&scale](int v) { return scale.D(v); };
  const Rect titleRect{caption.left + px(6), caption.top, okButton.left - px(4), caption.bottom};
  canvas.drawText(std::u16string(title), titleRect,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS, font, colours.captionText);
  if (okLit) canvas.fillRect(okButton, colours.captionButtonPressed);
  const int line = px(1);
  const Rect& b = okButton;
  canvas.fillRect({b.left, b.top, b.right, b.top + line}, colours.captionText);
  canvas.fillRect({b.left, b.bottom - line, b.right, b.bottom}, colours.captionText);
  canvas.fillRect({b.left, b.top, b.left + line, b.bottom}, colours.captionText);
  canvas.fillRect({b.right - line, b.top, b.right, b.bottom}, colours.captionText);
  canvas.drawText(serverdialog::kOkText, b, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, font,
                  colours.captionText);
}

// ============================================================================
// ServerDialog
// ============================================================================

namespace {

struct FieldTemplate {
  int id;
  int x, y, w, h;
  unsigned style;
};

// The edit controls of the template, in tab order. The folder field and the
// protocol choice come after the template's own controls, below its note,
// so the keys that walked the older dialog still reach the same fields.
constexpr FieldTemplate kFields[7] = {
    {kNameField, 40, 10, 109, 14, ES_AUTOHSCROLL},
    {kFtpField, 40, 27, 62, 14, ES_AUTOHSCROLL},
    {kPortField, 125, 27, 24, 14, ES_NUMBER | ES_AUTOHSCROLL},
    {kUserField, 40, 45, 109, 14, ES_AUTOHSCROLL},
    {kPasswordField, 40, 63, 109, 14, ES_PASSWORD | ES_AUTOHSCROLL},
    {kWebField, 40, 80, 109, 14, ES_AUTOHSCROLL},
    {kFolderField, 40, 122, 109, 14, ES_AUTOHSCROLL},
};

// The protocol choice: two rows across the template, FTP's three segments
// and WebDAV's two; the note on plain WebDAV's password below them.
constexpr int kChoiceX = 7, kChoiceY = 140, kChoiceW = 142, kChoiceH = 14;
constexpr int kClearNoteY = 2 * kChoiceH + kChoiceY + 3, kClearNoteH = 16;

struct LabelTemplate {
  const char16_t* text;
  int x, y, w, h;
  unsigned format;
};

constexpr LabelTemplate kLabels[7] = {
    {N_(u"Имя"), 7, 10, 25, 8, DT_RIGHT},
    {u"Ftp", 7, 28, 26, 8, DT_RIGHT},
    {N_(u"Порт"), 105, 29, 18, 8, DT_CENTER},
    {N_(u"Логин"), 7, 46, 25, 8, DT_RIGHT},
    {N_(u"Пароль"), 7, 64, 26, 8, DT_RIGHT},
    {u"Web*", 7, 81, 27, 8, DT_RIGHT},
    {kFolderLabel, 7, 123, 25, 8, DT_RIGHT},
};

int protocolIndexOf(const std::u16string& text) {
  switch (protocolOf(text)) {
    case ServerProtocol::Ftps: return 1;
    case ServerProtocol::Sftp: return 2;
    case ServerProtocol::Dav: return 3;
    case ServerProtocol::Davs: return 4;
    default: return 0;
  }
}

// The modifier keys, as GetKeyState would see them.
bool isShiftKey(WParam vk) { return vk == 0x10 || vk == 0xA0 || vk == 0xA1; }
bool isControlKey(WParam vk) { return vk == 0x11 || vk == 0xA2 || vk == 0xA3; }

}  // namespace

ServerDialog::ServerDialog(ServerStore& store, int serverAction, int serverIndex)
    : store_(store), serverAction_(serverAction), serverIndex_(serverIndex) {
  for (size_t i = 0; i < fields_.size(); ++i)
    fields_[i] = EditField(kFields[i].id, {}, kFields[i].style);
  for (const auto& l : kLabels) labels_.push_back({tr(l.text), {}, l.format});
}

void ServerDialog::layout(const Rect& area, int dpi) {
  area_ = area;
  dpi_ = dpi > 0 ? dpi : 96;
  font_ = dialogFont(dpi_);
  captionFont_ = Font::create(u"Tahoma", -muldiv(9, dpi_, 72), FW_BOLD);
  units_ = DialogUnits::fromFont(font_);

  // The caption: the height of the shell's title bar, 26 pixels at 96 dpi;
  // its OK button sits at the right end.
  const Scaling scale(dpi_);
  const auto px = [&scale](int v) { return scale.D(v); };
  captionHeight_ = std::min(px(26), std::max(0, area.height()));
  const int buttonWidth = px(36);
  const int inset = px(4);
  okButton_ = {area.right - inset - buttonWidth, area.top + inset, area.right - inset,
               area.top + captionHeight_ - inset};

  const int ox = area.left;
  const int oy = area.top + captionHeight_;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const auto& t = kFields[i];
    fields_[i].setFrame(px(1), px(2));
    fields_[i].setFont(font_);
    fields_[i].setRect(units_.rect(t.x, t.y, t.w, t.h, ox, oy));
  }
  for (size_t i = 0; i < labels_.size(); ++i) {
    const auto& t = kLabels[i];
    labels_[i].rect = units_.rect(t.x, t.y, t.w, t.h, ox, oy);
    // A right-aligned label longer than its box (a translation) grows to
    // the left, up to the dialog's edge, rather than losing its first
    // letters.
    if (t.format & DT_RIGHT) {
      Rect& r = labels_[i].rect;
      const int need = font_.measure(labels_[i].text).width;
      if (need > r.right - r.left) r.left = std::max(area.left + px(1), r.right - need);
    }
  }
  note_ = units_.rect(16, 98, 126, 20, ox, oy);
  protocolRect_ = units_.rect(kChoiceX, kChoiceY, kChoiceW, 2 * kChoiceH, ox, oy);
  clearNote_ = units_.rect(kChoiceX, kClearNoteY, kChoiceW, kClearNoteH, ox, oy);
  changed();
}

Rect ServerDialog::captionRect() const {
  return {area_.left, area_.top, area_.right, area_.top + captionHeight_};
}

EditField* ServerDialog::field(int id) {
  for (auto& f : fields_)
    if (f.id() == id) return &f;
  return nullptr;
}

const EditField* ServerDialog::field(int id) const {
  for (const auto& f : fields_)
    if (f.id() == id) return &f;
  return nullptr;
}

EditField* ServerDialog::focused() {
  return focus_ >= 0 && focus_ < static_cast<int>(fields_.size()) ? &fields_[static_cast<size_t>(focus_)]
                                                                   : nullptr;
}

int ServerDialog::focusedField() const {
  if (focus_ == static_cast<int>(fields_.size())) return kProtocolChoice;
  return focus_ >= 0 ? fields_[static_cast<size_t>(focus_)].id() : 0;
}

void ServerDialog::focusField(int id) {
  int index = -1;
  if (id == kProtocolChoice) index = static_cast<int>(fields_.size());
  for (size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i].id() == id && fields_[i].enabled()) index = static_cast<int>(i);
  if (index < 0) return;
  if (EditField* f = focused()) f->setFocus(false);
  focus_ = index;
  if (EditField* f = focused()) f->setFocus(true);
  changed();
}

void ServerDialog::focusNext(bool backwards) {
  // The edit fields, then the protocol choice (always enabled).
  const int n = static_cast<int>(fields_.size()) + 1;
  int i = focus_;
  for (int step = 0; step < n; ++step) {
    i = backwards ? (i <= 0 ? n - 1 : i - 1) : (i + 1) % n;
    if (i == n - 1) {
      focusField(kProtocolChoice);
      return;
    }
    if (fields_[static_cast<size_t>(i)].enabled()) {
      focusField(fields_[static_cast<size_t>(i)].id());
      return;
    }
  }
}

Rect ServerDialog::protocolSegmentRect(int index) const {
  const Rect& r = protocolRect_;
  const int middle = r.top + r.height() / 2;
  const bool first = index < kProtocolFirstRow;
  const int count = first ? kProtocolFirstRow : kProtocolCount - kProtocolFirstRow;
  const int at = first ? index : index - kProtocolFirstRow;
  const int left = r.left + muldiv(r.width(), at, count);
  const int right = r.left + muldiv(r.width(), at + 1, count);
  return first ? Rect{left, r.top, right, middle} : Rect{left, middle, right, r.bottom};
}

void ServerDialog::chooseProtocol(int index) {
  if (index < 0 || index >= kProtocolCount) return;
  protocol_ = index;
  protocolChosen_ = true;
  // SSH listens on 22, HTTP on 80 and HTTPS on 443: a port left at FTP's
  // 21 would never reach them.
  static constexpr const char16_t* kProposedPorts[kProtocolCount] = {nullptr, nullptr, u"22", u"80", u"443"};
  if (kProposedPorts[index] && field(kPortField)->text() == u"21") field(kPortField)->setText(kProposedPorts[index]);
  changed();
}

void ServerDialog::changed() {
  if (invalidate) invalidate();
}

void ServerDialog::endDialog(int result) {
  ended_ = true;
  result_ = result;
  if (inputPanel) inputPanel(false);
}

// WM_INITDIALOG: the fields from the server being edited, or empty with
// port 21 for a new one. The focus goes where the dialog manager puts it:
// the first enabled field.
void ServerDialog::initDialog() {
  ServerEntry entry;  // all empty, port 21
  const bool edit = serverAction_ == 1;
  if (edit) store_.entryAt(serverIndex_, entry);  // a missing server: the message, entry as is
  field(kNameField)->setText(entry.name);
  field(kFtpField)->setText(entry.host);
  field(kUserField)->setText(entry.user);
  field(kPasswordField)->setText(entry.password);
  field(kWebField)->setText(entry.websrv);
  field(kFolderField)->setText(entry.folder);
  protocol_ = protocolIndexOf(entry.protocol);
  protocolChosen_ = false;
  loaded_ = entry;
  field(kPortField)->setText(decimalText(entry.port));  // SetDlgItemInt, signed
  // A server's name is its key in the menus and the upload queue: it cannot
  // be changed once the server exists.
  field(kNameField)->setEnabled(!edit);
  for (auto& f : fields_) f.setFocus(false);
  focus_ = -1;
  focusNext(false);
  changed();
}

void ServerDialog::okSteps() {
  // servers.xml loses the white space around a value when it is read, so a
  // name of nothing but blanks would come back as no name at all: a server
  // no menu could name. It counts as empty.
  const std::u16string& name = field(kNameField)->text();
  if (name.find_first_not_of(u" \t\r\n") == std::u16string::npos) {
    showMessage(tr(kNameMissingMessage));
    return;  // the dialog stays open, nothing saved
  }
  ServerEntry entry;
  entry.name = field(kNameField)->text();
  entry.host = field(kFtpField)->text();
  entry.user = field(kUserField)->text();
  entry.password = field(kPasswordField)->text();
  entry.websrv = field(kWebField)->text();
  entry.port = dialogItemInt(field(kPortField)->text());
  entry.folder = field(kFolderField)->text();
  // A record whose protocol text names no known protocol shows FTP chosen;
  // unless the user chose one, its text stays, so that saving other changes
  // never turns it into plain FTP (its uploads keep failing with that text
  // named until the user picks the protocol).
  entry.protocol = !protocolChosen_ && protocolOf(loaded_.protocol) == ServerProtocol::Unknown
                       ? loaded_.protocol
                       : std::u16string(kProtocolValues[protocol_]);
  // The store drops the pin itself when host, port or protocol changed.
  entry.fingerprint = loaded_.fingerprint;
  if (serverAction_ != 0)
    store_.update(serverIndex_, entry);  // keeps the stored name
  else
    store_.add(entry);
  store_.save();
  endDialog(IDOK);
}

LResult ServerDialog::handleMessage(std::uint32_t message, WParam wParam, LParam lParam) {
  if (ended_ && message != WM_INITDIALOG) return 0;
  switch (message) {
    case WM_INITDIALOG:
      initDialog();
      return 1;

    case WM_COMMAND:
      switch (commandId(wParam)) {
        case IDOK:
          okSteps();
          return 1;
        case kMenuBarOk:
          return handleMessage(WM_COMMAND, static_cast<WParam>(IDOK), 0);
        case IDCANCEL:
        case kCloseCommand:
        case kMenuBarCancel:
          endDialog(0);
          return 0;
        default:
          return 0;  // DefWindowProc
      }

    case WM_KEYDOWN: {
      if (isShiftKey(wParam)) {
        shiftDown_ = true;
        return 0;
      }
      if (isControlKey(wParam)) {
        controlDown_ = true;
        return 0;
      }
      switch (wParam) {
        case VK_TAB: focusNext(shiftDown_); return 1;
        case VK_DOWN: focusNext(false); return 1;
        case VK_UP: focusNext(true); return 1;
        // The dialog manager's default button and cancel key.
        case VK_RETURN: return handleMessage(WM_COMMAND, static_cast<WParam>(IDOK), 0);
        case VK_ESCAPE: handleMessage(WM_COMMAND, static_cast<WParam>(IDCANCEL), 0); return 1;
        default: break;
      }
      if (controlDown_ && wParam == 'V') return handleMessage(WM_PASTE, 0, 0);
      if (focusedField() == kProtocolChoice) {
        if (wParam == editkey::Left || wParam == editkey::Right || wParam == VK_SPACE) {
          const int next = wParam == editkey::Left    ? std::max(0, protocol_ - 1)
                           : wParam == editkey::Right ? std::min(kProtocolCount - 1, protocol_ + 1)
                                                      : (protocol_ + 1) % kProtocolCount;
          chooseProtocol(next);
          return 1;
        }
        return 0;
      }
      EditField* f = focused();
      if (f && f->pressKey(static_cast<std::uint32_t>(wParam))) {
        changed();
        return 1;
      }
      return 0;
    }

    case WM_KEYUP:
      if (isShiftKey(wParam)) shiftDown_ = false;
      if (isControlKey(wParam)) controlDown_ = false;
      return 0;

    case WM_CHAR: {
      // Line breaks, Tab, Backspace and Escape come as characters too; they
      // were handled as keys, and a field takes none of them as text.
      EditField* f = focused();
      if (f && !controlDown_ && f->typeChar(static_cast<char16_t>(wParam))) {
        changed();
        return 1;
      }
      return 0;
    }

    case WM_PASTE: {
      EditField* f = focused();
      if (f && clipboardText && f->insertText(clipboardText())) {
        changed();
        return 1;
      }
      return 0;
    }

    case WM_LBUTTONDOWN: {
      const int x = signedPointX(lParam);
      const int y = signedPointY(lParam);
      if (okButton_.contains(x, y)) {
        okPressed_ = true;
        okTracking_ = true;
        changed();
        return 1;
      }
      for (int i = 0; i < kProtocolCount; ++i) {
        if (!protocolSegmentRect(i).contains(x, y)) continue;
        focusField(kProtocolChoice);
        chooseProtocol(i);
        return 1;
      }
      for (auto& f : fields_) {
        if (!f.rect().contains(x, y) || !f.enabled()) continue;
        focusField(f.id());
        f.tapAt(x);
        if (inputPanel) inputPanel(true);
        changed();
        return 1;
      }
      return 0;
    }

    case WM_MOUSEMOVE:
      if (okPressed_) {
        // The button shows pressed only while the finger stays on it.
        const bool over = okButton_.contains(signedPointX(lParam), signedPointY(lParam));
        if (over != okTracking_) {
          okTracking_ = over;
          changed();
        }
      }
      return 0;

    case WM_LBUTTONUP: {
      if (!okPressed_) return 0;
      okPressed_ = false;
      okTracking_ = false;
      changed();
      if (okButton_.contains(signedPointX(lParam), signedPointY(lParam)))
        return handleMessage(WM_COMMAND, static_cast<WParam>(IDOK), 0);
      return 1;
    }

    default:
      return 0;
  }
}

// ============================================================================
// Painting
// ============================================================================

void ServerDialog::paint(Canvas& canvas) const {
  ++paints_;
  canvas.save();
  canvas.clipTo(area_);
  canvas.fillRect(area_, colours_.background);

  // Caption with the title and the OK button.
  paintDialogCaption(canvas, captionRect(), okButton_, tr(kCaption), okPressed_ && okTracking_, captionFont_,
                     colours_, dpi_);

  // Labels draw at the top of their boxes, as static texts do.
  for (const auto& l : labels_) {
    canvas.save();
    canvas.clipTo(l.rect);
    canvas.drawText(l.text, l.rect, l.format | DT_TOP | DT_SINGLELINE | DT_NOPREFIX, font_,
                    colours_.text);
    canvas.restore();
  }
  for (const auto& f : fields_) f.paint(canvas, colours_.edit);
  paintProtocolChoice(canvas);

  // The note wraps inside its box.
  canvas.save();
  canvas.clipTo(note_);
  const int lineHeight = std::max(1, font_.isEmpty() ? 13 : font_.cellHeight());
  int y = note_.top;
  // A static text control breaks at spaces only: a word too long for the
  // box gets a line of its own and is clipped.
  const int noteWidth = note_.width();
  const auto fits = [&](std::u16string_view s) { return font_.measure(s).width <= noteWidth; };
  for (const auto& text : wrapWords(tr(kNote), fits, false)) {
    const Rect r{note_.left, y, note_.right, y + lineHeight};
    canvas.drawText(text, r, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX, font_, colours_.text);
    y += lineHeight;
  }
  canvas.restore();
  // The same for the note under the WebDAV row.
  canvas.save();
  canvas.clipTo(clearNote_);
  y = clearNote_.top;
  const int clearWidth = clearNote_.width();
  const auto fitsClear = [&](std::u16string_view s) { return font_.measure(s).width <= clearWidth; };
  for (const auto& text : wrapWords(tr(kClearPasswordNote), fitsClear, false)) {
    const Rect r{clearNote_.left, y, clearNote_.right, y + lineHeight};
    canvas.drawText(text, r, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX, font_, colours_.text);
    y += lineHeight;
  }
  canvas.restore();
  canvas.restore();
}

// The protocol choice in the look of the dialog's own controls: the edit
// fields' frame (its focus colour while the choice has the focus), the
// segments parted by that frame's line, the chosen one in the caption's
// colours.
void ServerDialog::paintProtocolChoice(Canvas& canvas) const {
  const Rect& r = protocolRect_;
  if (r.isEmpty()) return;
  const auto px = [this](int v) { return std::max(1, muldiv(v, dpi_, 96)); };
  const int line = px(1);
  const EditColours& e = colours_.edit;
  const Colour frame = focusedField() == kProtocolChoice ? e.focusBorder : e.border;
  canvas.fillRect(r, e.background);
  for (int i = 0; i < kProtocolCount; ++i) {
    const Rect seg = protocolSegmentRect(i);
    const bool chosen = i == protocol_;
    if (chosen) canvas.gradientFill(seg, true, colours_.captionTop, colours_.captionBottom);
    canvas.drawText(kProtocolTexts[i], seg, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX,
                    chosen ? captionFont_ : font_, chosen ? colours_.captionText : e.text);
    if (i != 0 && i != kProtocolFirstRow) canvas.fillRect({seg.left, seg.top, seg.left + line, seg.bottom}, frame);
  }
  const int middle = protocolSegmentRect(kProtocolFirstRow).top;
  canvas.fillRect({r.left, middle, r.right, middle + line}, frame);
  canvas.fillRect({r.left, r.top, r.right, r.top + line}, frame);
  canvas.fillRect({r.left, r.bottom - line, r.right, r.bottom}, frame);
  canvas.fillRect({r.left, r.top, r.left + line, r.bottom}, frame);
  canvas.fillRect({r.right - line, r.top, r.right, r.bottom}, frame);
}

// ============================================================================
// Running it
// ============================================================================

namespace {

// Marks the dialog as the open one for the time of the modal loop.
struct ActiveDialog {
  ActiveDialog(OpenDialog& open, ServerDialog& d) : open(open), previous(open.dialog) { open.dialog = &d; }
  ~ActiveDialog() { open.dialog = previous; }
  OpenDialog& open;
  ServerDialog* previous;
};

}  // namespace

bool OpenDialog::paint(Canvas& canvas) const {
  if (!dialog) return false;
  dialog->paint(canvas);
  return true;
}

int runServerDialog(Window& window, ServerStore& store, int serverAction, int serverIndex,
                    OpenDialog& open) {
  if (window.isDestroyed()) return 0;
  ServerDialog dialog(store, serverAction, serverIndex);
  ActiveDialog active(open, dialog);
  const bool ended = runModalDialog(window, dialog, [&] { dialog.handleMessage(WM_INITDIALOG, 0, 0); });
  return ended ? dialog.result() : 0;
}

}  // namespace fv
