// The server edit dialog: the one dialog of the program, where the user adds
// an FTP server or changes one of servers.xml.
//
// Index
//   [SECTION] Identifiers       dialog messages, command and control ids
//   [SECTION] Dialog units      template coordinates to pixels
//   [SECTION] ServerDialog      the dialog record: messages, focus, OK steps
//   [SECTION] Running it        the modal loop over the main window
//
// The platform has no dialog manager, so the dialog is a record drawn by the
// program over the main window's whole client area: a caption with its own
// OK button at the top, the six edit fields with their labels and the note
// at the places of the dialog template, and the soft keys "OK" / "Отмена"
// at the bottom. The record knows nothing of windows: it gets messages
// through handleMessage, paints onto a canvas, and tells through `ended`
// and `result` how it closed, so the whole of it is tested without a
// display. runServerDialog drives it modally on the real window.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/Canvas.h"
#include "system/Catalogue.h"
#include "gfx/Font.h"
#include "window/Messages.h"
#include "controls/EditField.h"
#include "stores/ServerStore.h"

namespace fv {

class Window;

// ============================================================================
// [SECTION] Identifiers
// ============================================================================

inline constexpr std::uint32_t WM_INITDIALOG = 0x0110;
inline constexpr std::uint32_t WM_PASTE = 0x0302;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

namespace serverdialog {

inline constexpr int kTemplateId = 102;
inline constexpr int kNameField = 1422;
inline constexpr int kFtpField = 1423;
inline constexpr int kPortField = 1424;
inline constexpr int kUserField = 1425;
inline constexpr int kPasswordField = 1426;
inline constexpr int kWebField = 1429;
inline constexpr int kFolderField = 1430;    // the remote folder, below the note
inline constexpr int kProtocolChoice = 1431;  // FTP / FTPS / SFTP / WebDAV / WebDAV (TLS), last in the Tab order

inline constexpr int kMenuBarOk = 1211;      // soft key 0, text "OK"
inline constexpr int kMenuBarCancel = 1206;  // soft key 1, text "Отмена"
inline constexpr int kCloseCommand = 16;     // closes like IDCANCEL

inline constexpr char16_t kCaption[] = N_(u"Изменить/Добавить");
inline constexpr char16_t kOkText[] = u"OK";
inline constexpr char16_t kCancelText[] = N_(u"Отмена");
inline constexpr char16_t kNameMissingMessage[] = N_(u"Необходимо указать имя ...");
inline constexpr char16_t kNote[] = N_(u"* - укажите адрес для web-доступа к серверу");
inline constexpr char16_t kFolderLabel[] = N_(u"Папка");
// The protocol choice's segments, left to right (FTP's three on the first
// row, WebDAV's two on the second), and the record's text of each.
inline constexpr int kProtocolCount = 5;
inline constexpr int kProtocolFirstRow = 3;
inline constexpr const char16_t* kProtocolTexts[kProtocolCount] = {u"FTP", u"FTPS", u"SFTP", u"WebDAV",
                                                                   u"WebDAV (TLS)"};
inline constexpr const char16_t* kProtocolValues[kProtocolCount] = {u"", u"ftps", u"sftp", u"dav", u"davs"};
// Under the WebDAV row: plain WebDAV sends the password as it is.
inline constexpr char16_t kClearPasswordNote[] = N_(u"WebDAV без TLS: пароль передается открытым текстом");

// The template's size in dialog units.
inline constexpr int kTemplateWidth = 156;
inline constexpr int kTemplateHeight = 191;

}  // namespace serverdialog

// ============================================================================
// [SECTION] Dialog units
// ============================================================================

// The template is laid out in dialog units of its font ("MS Shell Dlg",
// 8 points, which Windows Mobile draws with Tahoma). As Windows does, the
// base units come from the font the dialog is drawn with: baseX is the
// average width of the 52 Latin letters, rounded ((width / 26 + 1) / 2),
// baseY the font's cell height; a horizontal unit is baseX / 4 pixels, a
// vertical one baseY / 8 (MapDialogRect, rounded with muldiv).
struct DialogUnits {
  int baseX = 6;
  int baseY = 13;

  static DialogUnits fromFont(const Font& font);
  int x(int units) const;
  int y(int units) const;
  // A template rectangle (x, y, width, height in dialog units) in pixels,
  // relative to origin.
  Rect rect(int x, int y, int width, int height, int originX = 0, int originY = 0) const;
};

// The dialog font at a density: Tahoma, 8 points (an em of -muldiv(8, dpi,
// 72) pixels), regular weight.
Font dialogFont(int dpi);

// ============================================================================
// [SECTION] ServerDialog
// ============================================================================

// Colours of the dialog (the platform's own dialog look; the program's
// colour scheme is for its custom controls and does not reach here).
struct DialogColours {
  Colour background = hexColour(0xFFFFFF);
  Colour text = hexColour(0x000000);
  Colour captionTop = hexColour(0x2B5BB7);
  Colour captionBottom = hexColour(0x0E2F78);
  Colour captionText = hexColour(0xFFFFFF);
  Colour captionButtonPressed = hexColour(0x5D8AD9);
  EditColours edit;
};

// Paints a drawn dialog's caption: the gradient, title (cut with an
// ellipsis before the OK button) and the framed "OK" button, lit while it
// is held down.
void paintDialogCaption(Canvas& canvas, const Rect& caption, const Rect& okButton, std::u16string_view title,
                        bool okLit, const Font& font, const DialogColours& colours, int dpi);

class ServerDialog {
 public:
  // serverAction 1 edits the server at serverIndex of the store; anything
  // else adds a new one. The store must outlive the dialog.
  ServerDialog(ServerStore& store, int serverAction, int serverIndex);

  // Lays the dialog out over area (the main window's client area) at a
  // density: the caption across the top, the template below it.
  void layout(const Rect& area, int dpi);

  // The dialog procedure. Answers as a dialog procedure does (TRUE / FALSE),
  // except for the input messages it handles itself in place of the dialog
  // manager (keys, characters, taps), which answer TRUE when consumed.
  //   WM_INITDIALOG   fills the fields (edit: from the store; add: empty,
  //                   port 21), focus to the first enabled field
  //   WM_COMMAND      IDOK: the OK steps; 1211: the same; IDCANCEL, 16 and
  //                   1206: closed with 0
  //   WM_KEYDOWN      editing keys to the focused field; Tab, Down / Up to
  //                   the next / previous field; Enter is IDOK and Escape
  //                   IDCANCEL, as the dialog manager makes them; on the
  //                   protocol choice Left / Right pick the neighbour and
  //                   Space the next one round
  //   WM_CHAR         typed text to the focused field
  //   WM_PASTE        the clipboard's text (see clipboardText) into it
  //   WM_LBUTTONDOWN / WM_LBUTTONUP  a tap on a field focuses it and puts
  //                   the caret there; a tap on a protocol segment focuses
  //                   the choice and picks it; a tap on the caption's OK is
  //                   IDOK
  LResult handleMessage(std::uint32_t message, WParam wParam, LParam lParam);

  // Paints the whole dialog onto canvas (everything inside `area`).
  void paint(Canvas& canvas) const;
  // How many times paint ran.
  std::uint64_t paintCount() const { return paints_; }

  // How the dialog ended: ended() once EndDialog ran, result() its value
  // (IDOK after a save, 0 otherwise).
  bool ended() const { return ended_; }
  int result() const { return result_; }

  // ---- what the main window and tests look at ----
  EditField* field(int id);
  const EditField* field(int id) const;
  int focusedField() const;  // control id, 0 when none has the focus
  // The protocol chosen: an index into kProtocolTexts. Choosing SFTP while
  // the port still reads 21 proposes 22, SSH's port; WebDAV 80 and WebDAV
  // (TLS) 443, HTTP's and HTTPS's.
  int protocolIndex() const { return protocol_; }
  void chooseProtocol(int index);
  // The choice's whole rectangle and that of one segment.
  Rect protocolRect() const { return protocolRect_; }
  Rect protocolSegmentRect(int index) const;
  // Where the note on plain WebDAV's password is drawn.
  Rect clearPasswordNoteRect() const { return clearNote_; }
  void focusField(int id);
  // Moves the focus to the next (or previous) enabled field, round.
  void focusNext(bool backwards);
  const Rect& area() const { return area_; }
  Rect captionRect() const;
  // The caption's OK button (the shell's "done" button in the title bar).
  Rect okButtonRect() const { return okButton_; }
  const DialogUnits& units() const { return units_; }
  // The fields in the template's order, and the label of each.
  static constexpr int kFieldCount = 7;
  const EditField& fieldAt(int i) const { return fields_[static_cast<size_t>(i)]; }
  std::u16string labelAt(int i) const {
    return static_cast<size_t>(i) < labels_.size() ? labels_[static_cast<size_t>(i)].text : std::u16string();
  }
  int serverAction() const { return serverAction_; }
  int serverIndex() const { return serverIndex_; }

  // ---- hooks (optional) ----
  // Asked for the text of WM_PASTE.
  std::function<std::u16string()> clipboardText;
  // Called when what is shown changed.
  std::function<void()> invalidate;
  // Called with true when a field was tapped (the input panel should come
  // up, as the "SIPPREF" control raises it) and with false when the dialog
  // ends.
  std::function<void(bool)> inputPanel;

 private:
  struct Label {
    std::u16string text;
    Rect rect;
    unsigned format = DT_LEFT;
  };

  void initDialog();
  void okSteps();
  void endDialog(int result);
  void changed();
  EditField* focused();

  ServerStore& store_;
  int serverAction_;
  int serverIndex_;

  void paintProtocolChoice(Canvas& canvas) const;

  std::array<EditField, 7> fields_;
  // What the dialog was opened with: the values it has no field for (the
  // pinned fingerprint) go back unchanged.
  ServerEntry loaded_;
  int protocol_ = 0;
  bool protocolChosen_ = false;  // the user picked a protocol in this dialog
  Rect protocolRect_;
  std::vector<Label> labels_;
  Rect note_;
  Rect clearNote_;
  Rect area_;
  Rect okButton_;
  int captionHeight_ = 0;
  int dpi_ = 96;
  DialogUnits units_;
  Font font_;
  Font captionFont_;
  DialogColours colours_;

  mutable std::uint64_t paints_ = 0;
  int focus_ = -1;  // index into fields_; fields_.size() is the protocol choice
  bool okPressed_ = false;   // a press began on the caption's OK
  bool okTracking_ = false;  // and the finger is still on it
  bool shiftDown_ = false;   // modifier keys seen down (GetKeyState)
  bool controlDown_ = false;
  bool ended_ = false;
  int result_ = 0;
};

// ============================================================================
// [SECTION] Running it
// ============================================================================

// Where runServerDialog shows the dialog it runs, for the owner window's
// WM_PAINT. The window owns one and hands it to every runServerDialog.
struct OpenDialog {
  ServerDialog* dialog = nullptr;  // nullptr when none is open

  // While the dialog is open it covers the whole client area, so the main
  // window may paint it in place of its own content (and return) with this;
  // true when it did. A main window that does not still works: the dialog is
  // then painted over its frame afterwards, at the cost of one extra frame
  // on screen.
  bool paint(Canvas& canvas) const;
};

// Runs the dialog modally over window, the way DialogBox does: the soft keys
// read "OK" and "Отмена" while it is open (and their old texts come back
// afterwards); input goes to the dialog, the dialog paints the window,
// timers, posted callbacks and other messages still reach the main window.
// Returns IDOK after a successful save (the caller then rebuilds the
// destination menu), otherwise 0. A quit or a close request arriving
// meanwhile ends the dialog with 0 and is passed on to the main loop. While
// it runs, open.dialog points at it.
int runServerDialog(Window& window, ServerStore& store, int serverAction, int serverIndex,
                    OpenDialog& open);

}  // namespace fv
