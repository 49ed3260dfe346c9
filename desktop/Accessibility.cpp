#include "desktop/Accessibility.h"

#include <atk-bridge.h>
#include <atk/atk.h>
#include <glib-object.h>
#include <glib.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "text/Text.h"

// ============================================================================
// [SECTION] The exposed objects
// Each AccessibleNode on the screen has an FvAccessible (an AtkObject) that
// points at its Entry; the Entry owns a reference to the object and the
// entries of its children. An Entry outlives no object that points at it:
// a dropped entry marks its object defunct and forgets it first.
// ============================================================================

namespace fv {
namespace {

struct Entry;

}  // namespace
}  // namespace fv

extern "C" {

struct FvAccessible {
  AtkObject parent;
  fv::Entry* entry;
};

struct FvAccessibleClass {
  AtkObjectClass parent_class;
};

}  // extern "C"

namespace fv {
namespace {

struct Entry {
  AtkObject* object = nullptr;
  Entry* parent = nullptr;
  AccessibleNode node;  // its children aside
  std::vector<std::unique_ptr<Entry>> children;
  std::string textUtf8;
  std::uint32_t descriptionAt = 0;
  bool everDescribed = false;
};

// The bridge's one application. ATK asks for its root through a class
// function without a context (AtkUtil::get_root), so the root and the
// action queue are the process's: there is one bridge per process.
struct Process {
  AtkObject* root = nullptr;
  std::deque<int> actions;
  bool started = false;
};
Process& process() {
  static Process* p = new Process;  // lives as long as the bridge's threads may ask
  return *p;
}

FvAccessible* asFv(AtkObject* o) { return reinterpret_cast<FvAccessible*>(o); }
Entry* entryOf(AtkObject* o) { return o ? asFv(o)->entry : nullptr; }

AtkRole atkRoleOf(AccessibleRole r) {
  switch (r) {
    case AccessibleRole::Frame: return ATK_ROLE_FRAME;
    case AccessibleRole::PageTabList: return ATK_ROLE_PAGE_TAB_LIST;
    case AccessibleRole::PageTab: return ATK_ROLE_PAGE_TAB;
    case AccessibleRole::List: return ATK_ROLE_LIST;
    case AccessibleRole::ListItem: return ATK_ROLE_LIST_ITEM;
    case AccessibleRole::PushButton: return ATK_ROLE_PUSH_BUTTON;
    case AccessibleRole::Menu: return ATK_ROLE_MENU;
    case AccessibleRole::MenuItem: return ATK_ROLE_MENU_ITEM;
    case AccessibleRole::CheckMenuItem: return ATK_ROLE_CHECK_MENU_ITEM;
    case AccessibleRole::Dialog: return ATK_ROLE_DIALOG;
    case AccessibleRole::Label: return ATK_ROLE_LABEL;
    case AccessibleRole::Text: return ATK_ROLE_ENTRY;
    case AccessibleRole::PasswordText: return ATK_ROLE_PASSWORD_TEXT;
    case AccessibleRole::RadioButton: return ATK_ROLE_RADIO_BUTTON;
    case AccessibleRole::Alert: return ATK_ROLE_ALERT;
    case AccessibleRole::Panel: return ATK_ROLE_PANEL;
  }
  return ATK_ROLE_PANEL;
}

const char* actionNameOf(AccessibleRole r) {
  switch (r) {
    case AccessibleRole::PageTab:
    case AccessibleRole::ListItem:
    case AccessibleRole::RadioButton: return "click";
    case AccessibleRole::PushButton: return "press";
    default: return "activate";
  }
}

bool isText(AccessibleRole r) { return r == AccessibleRole::Text || r == AccessibleRole::PasswordText; }

}  // namespace
}  // namespace fv

// ---- the GObject type -------------------------------------------------------

extern "C" {

static void fv_accessible_action_init(AtkActionIface* iface);
static void fv_accessible_text_init(AtkTextIface* iface);

G_DEFINE_TYPE_WITH_CODE(FvAccessible, fv_accessible, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, fv_accessible_action_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, fv_accessible_text_init))

static gint fv_get_n_children(AtkObject* o) {
  fv::Entry* e = fv::entryOf(o);
  return e ? static_cast<gint>(e->children.size()) : 0;
}

static AtkObject* fv_ref_child(AtkObject* o, gint i) {
  fv::Entry* e = fv::entryOf(o);
  if (!e || i < 0 || static_cast<size_t>(i) >= e->children.size()) return nullptr;
  return ATK_OBJECT(g_object_ref(e->children[static_cast<size_t>(i)]->object));
}

static gint fv_get_index_in_parent(AtkObject* o) {
  fv::Entry* e = fv::entryOf(o);
  if (!e) return -1;
  if (!e->parent) return -1;  // the application
  for (size_t i = 0; i < e->parent->children.size(); ++i)
    if (e->parent->children[i].get() == e) return static_cast<gint>(i);
  return -1;
}

static AtkStateSet* fv_ref_state_set(AtkObject* o) {
  AtkStateSet* set = ATK_OBJECT_CLASS(fv_accessible_parent_class)->ref_state_set(o);
  fv::Entry* e = fv::entryOf(o);
  if (!e) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  const fv::AccessibleNode& n = e->node;
  atk_state_set_add_state(set, ATK_STATE_VISIBLE);
  atk_state_set_add_state(set, ATK_STATE_SHOWING);
  if (n.enabled) {
    atk_state_set_add_state(set, ATK_STATE_ENABLED);
    atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
  }
  if (n.action >= 0 || fv::isText(n.role)) atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
  if (n.focused) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
  if (n.selectable) atk_state_set_add_state(set, ATK_STATE_SELECTABLE);
  if (n.selected) atk_state_set_add_state(set, ATK_STATE_SELECTED);
  if (n.checkable) atk_state_set_add_state(set, ATK_STATE_CHECKABLE);
  if (n.checked) atk_state_set_add_state(set, ATK_STATE_CHECKED);
  if (fv::isText(n.role)) {
    atk_state_set_add_state(set, ATK_STATE_EDITABLE);
    atk_state_set_add_state(set, ATK_STATE_SINGLE_LINE);
  }
  if (n.role == fv::AccessibleRole::Frame) atk_state_set_add_state(set, ATK_STATE_ACTIVE);
  if (n.role == fv::AccessibleRole::Dialog || n.role == fv::AccessibleRole::Alert)
    atk_state_set_add_state(set, ATK_STATE_MODAL);
  return set;
}

static void fv_accessible_class_init(FvAccessibleClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = fv_get_n_children;
  atk->ref_child = fv_ref_child;
  atk->get_index_in_parent = fv_get_index_in_parent;
  atk->ref_state_set = fv_ref_state_set;
}

static void fv_accessible_init(FvAccessible* self) { self->entry = nullptr; }

// ---- the default action: what a tap does --------------------------------

static gint fv_action_count(AtkAction* a) {
  fv::Entry* e = fv::entryOf(ATK_OBJECT(a));
  return e && e->node.action >= 0 && e->node.enabled ? 1 : 0;
}

static gboolean fv_do_action(AtkAction* a, gint i) {
  fv::Entry* e = fv::entryOf(ATK_OBJECT(a));
  if (!e || i != 0 || e->node.action < 0 || !e->node.enabled) return FALSE;
  // Carried out after the bridge's work, from pump(): the program changes
  // its controls then, not inside a request of the bus.
  fv::process().actions.push_back(e->node.action);
  return TRUE;
}

static const gchar* fv_action_name(AtkAction* a, gint i) {
  fv::Entry* e = fv::entryOf(ATK_OBJECT(a));
  return e && i == 0 ? fv::actionNameOf(e->node.role) : nullptr;
}

static void fv_accessible_action_init(AtkActionIface* iface) {
  iface->get_n_actions = fv_action_count;
  iface->do_action = fv_do_action;
  iface->get_name = fv_action_name;
}

// ---- the text of the dialog's fields (a password's stays unseen) --------

static const std::string& fv_text_of(AtkText* t) {
  static const std::string none;
  fv::Entry* e = fv::entryOf(ATK_OBJECT(t));
  return e ? e->textUtf8 : none;
}

// [start, end) in characters of UTF-8 text; end -1: to the end.
static gchar* fv_get_text(AtkText* t, gint start, gint end) {
  const std::string& s = fv_text_of(t);
  const glong length = g_utf8_strlen(s.c_str(), -1);
  if (end < 0 || end > length) end = static_cast<gint>(length);
  if (start < 0) start = 0;
  if (start >= end) return g_strdup("");
  return g_utf8_substring(s.c_str(), start, end);
}

static gint fv_character_count(AtkText* t) { return static_cast<gint>(g_utf8_strlen(fv_text_of(t).c_str(), -1)); }
static gint fv_caret_offset(AtkText* t) { return fv_character_count(t); }

static void fv_accessible_text_init(AtkTextIface* iface) {
  iface->get_text = fv_get_text;
  iface->get_character_count = fv_character_count;
  iface->get_caret_offset = fv_caret_offset;
}

// ---- the application: the root ATK asks for -----------------------------

static AtkObject* fv_get_root(void) { return fv::process().root; }
static const gchar* fv_toolkit_name(void) { return "Ferrovox"; }
static const gchar* fv_toolkit_version(void) { return "0.0.2"; }

}  // extern "C"

namespace fv {

// ============================================================================
// [SECTION] Bringing the objects in line with the screen
// ============================================================================

struct AccessibilityBridge::State {
  std::unique_ptr<Entry> app;  // its one child is the frame
  ActionHandler onAction;
  AtkObject* focused = nullptr;
};

namespace {

// States whose changes a reader is told of.
struct StateFlag {
  AtkStateType type;
  bool AccessibleNode::*field;
};
constexpr StateFlag kFlags[] = {{ATK_STATE_ENABLED, &AccessibleNode::enabled},
                                {ATK_STATE_SELECTED, &AccessibleNode::selected},
                                {ATK_STATE_CHECKED, &AccessibleNode::checked},
                                {ATK_STATE_FOCUSED, &AccessibleNode::focused}};

void update(Entry& e, const AccessibleNode& n, std::uint32_t nowMs, bool fresh);

std::unique_ptr<Entry> makeEntry(const AccessibleNode& node, Entry* parent, std::uint32_t nowMs) {
  auto e = std::make_unique<Entry>();
  auto* fv = static_cast<FvAccessible*>(g_object_new(fv_accessible_get_type(), nullptr));
  fv->entry = e.get();
  e->object = ATK_OBJECT(fv);
  e->parent = parent;
  atk_object_set_role(e->object, atkRoleOf(node.role));
  if (parent) atk_object_set_parent(e->object, parent->object);
  update(*e, node, nowMs, true);
  return e;
}

// The object forgets its entry, is marked defunct and let go; its children
// first.
void drop(std::unique_ptr<Entry>& e) {
  for (auto& c : e->children) drop(c);
  e->children.clear();
  AtkObject* o = e->object;
  asFv(o)->entry = nullptr;
  atk_object_notify_state_change(o, ATK_STATE_DEFUNCT, TRUE);
  g_object_unref(o);
  e.reset();
}

void update(Entry& e, const AccessibleNode& n, std::uint32_t nowMs, bool fresh) {
  AtkObject* o = e.object;
  const AccessibleNode old = e.node;
  if (fresh || old.name != n.name) atk_object_set_name(o, toUtf8(n.name).c_str());
  // A changing status text (an upload's progress) is passed on a few times
  // a second at most; a later change waits for a later publish.
  std::u16string description = n.description;
  if (fresh) {
    atk_object_set_description(o, toUtf8(description).c_str());
    e.descriptionAt = nowMs;
  } else if (old.description != description) {
    if (static_cast<std::uint32_t>(nowMs - e.descriptionAt) >= AccessibilityBridge::kDescriptionIntervalMs) {
      atk_object_set_description(o, toUtf8(description).c_str());
      e.descriptionAt = nowMs;
    } else {
      description = old.description;
    }
  }
  e.node = n;
  e.node.children.clear();
  e.node.description = description;
  e.textUtf8 = n.role == AccessibleRole::PasswordText ? std::string() : toUtf8(n.text);
  if (!fresh)
    for (const StateFlag& f : kFlags)
      if (old.*(f.field) != n.*(f.field)) atk_object_notify_state_change(o, f.type, n.*(f.field));

  // Children: kept where the role at a place stays, else replaced; the
  // ones past the new end dropped, new ones added at the end.
  const size_t want = n.children.size();
  for (size_t i = 0; i < std::min(want, e.children.size()); ++i) {
    if (e.children[i]->node.role == n.children[i].role) {
      update(*e.children[i], n.children[i], nowMs, fresh);
      continue;
    }
    AtkObject* gone = e.children[i]->object;
    g_object_ref(gone);
    drop(e.children[i]);
    if (!fresh) g_signal_emit_by_name(o, "children-changed::remove", static_cast<guint>(i), gone);
    g_object_unref(gone);
    e.children[i] = makeEntry(n.children[i], &e, nowMs);
    if (!fresh) g_signal_emit_by_name(o, "children-changed::add", static_cast<guint>(i), e.children[i]->object);
  }
  while (e.children.size() > want) {
    const size_t i = e.children.size() - 1;
    AtkObject* gone = e.children[i]->object;
    g_object_ref(gone);
    drop(e.children[i]);
    e.children.pop_back();
    if (!fresh) g_signal_emit_by_name(o, "children-changed::remove", static_cast<guint>(i), gone);
    g_object_unref(gone);
  }
  while (e.children.size() < want) {
    const size_t i = e.children.size();
    e.children.push_back(makeEntry(n.children[i], &e, nowMs));
    if (!fresh) g_signal_emit_by_name(o, "children-changed::add", static_cast<guint>(i), e.children[i]->object);
  }
}

Entry* focusedIn(Entry* e) {
  if (!e) return nullptr;
  for (auto& c : e->children)
    if (Entry* f = focusedIn(c.get())) return f;
  return e->node.focused ? e : nullptr;
}

}  // namespace

AccessibilityBridge::AccessibilityBridge() : state_(std::make_unique<State>()) {}

AccessibilityBridge::~AccessibilityBridge() {
  if (state_->app) {
    process().root = nullptr;
    drop(state_->app);
  }
}

bool AccessibilityBridge::sessionWantsIt() {
  const char* off = std::getenv("NO_AT_BRIDGE");
  if (off && std::strcmp(off, "1") == 0) return false;
  const char* atspi = std::getenv("AT_SPI_BUS_ADDRESS");
  if (atspi && *atspi) return true;
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!session || !*session) return false;
  // Only a session whose accessibility bus already runs (desktops start it
  // with the session): asking for one would start it on any bus, a test's
  // private one or a script's, and slow every start there. Asked with sd-bus,
  // which starts no thread (GDBus would start its worker for this one call).
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int owned = 0;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", &error, &reply, "s", "org.a11y.Bus") >= 0)
    sd_bus_message_read(reply, "b", &owned);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return owned != 0;
}

bool AccessibilityBridge::start(const std::u16string& appName, ActionHandler onAction) {
  Process& p = process();
  if (p.started || !sessionWantsIt()) return false;
  auto* util = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
  util->get_root = fv_get_root;
  util->get_toolkit_name = fv_toolkit_name;
  util->get_toolkit_version = fv_toolkit_version;
  // The application, whose one child is the frame.
  AccessibleNode app;
  app.name = appName;
  app.children.push_back({});
  app.children[0].role = AccessibleRole::Frame;
  app.children[0].name = appName;
  state_->app = makeEntry(app, nullptr, 0);
  p.root = state_->app->object;
  atk_object_set_role(p.root, ATK_ROLE_APPLICATION);
  if (atk_bridge_adaptor_init(nullptr, nullptr) != 0) {
    drop(state_->app);
    p.root = nullptr;
    return false;
  }
  p.started = true;
  state_->onAction = std::move(onAction);
  return true;
}

bool AccessibilityBridge::running() const { return process().started && state_->app != nullptr; }

void AccessibilityBridge::publish(const AccessibleNode& frame, std::uint32_t nowMs) {
  if (!running()) return;
  update(*state_->app->children[0], frame, nowMs, false);
  Entry* focused = focusedIn(state_->app.get());
  AtkObject* now = focused ? focused->object : nullptr;
  if (now != state_->focused) {
    // A newly made object that has the focus is announced as focused too.
    if (now) atk_object_notify_state_change(now, ATK_STATE_FOCUSED, TRUE);
    state_->focused = now;
  }
}

void AccessibilityBridge::pump() {
  if (!running()) return;
  for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  Process& p = process();
  while (!p.actions.empty()) {
    const int action = p.actions.front();
    p.actions.pop_front();
    if (state_->onAction) state_->onAction(action);
  }
}

}  // namespace fv
