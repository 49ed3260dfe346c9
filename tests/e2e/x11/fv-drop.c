/* The tests' file drop on X11: drags files onto a window the way a file
 * manager does, by the XDND protocol (version 5), and waits until the
 * window says it has taken them.
 *
 *   fv-drop WINDOW PATH...
 *
 * WINDOW is the target's X window id (decimal or 0x hex, as xdotool prints
 * it); the files go as one text/uri-list, each path percent-encoded in a
 * file:// URI, in the order given. The drop point is the window's centre.
 * Exit codes: 0 the window finished the drop and accepted it; 2 bad
 * arguments or no display; 3 the window is not a drop target (no
 * XdndAware); 4 it refused the files; 5 it did not answer within ten
 * seconds. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

static Display *dpy;
static Window source, target;
static Atom aAware, aEnter, aPosition, aStatus, aDrop, aFinished, aSelection, aCopy, aUriList;

/* Appends path as a file:// URI line, every byte other than the unreserved
 * ones and '/' as %XX. */
static void append_uri(char **list, size_t *len, size_t *cap, const char *path) {
  const size_t need = *len + 7 + 3 * strlen(path) + 3;
  if (need > *cap) {
    *cap = need * 2;
    *list = realloc(*list, *cap);
    if (!*list) exit(2);
  }
  *len += (size_t)sprintf(*list + *len, "file://");
  for (const unsigned char *p = (const unsigned char *)path; *p; ++p) {
    if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || strchr("/-._~", *p))
      (*list)[(*len)++] = (char)*p;
    else
      *len += (size_t)sprintf(*list + *len, "%%%02X", *p);
  }
  (*list)[(*len)++] = '\r';
  (*list)[(*len)++] = '\n';
  (*list)[*len] = 0;
}

static void send_to_target(Atom type, long l1, long l2, long l3, long l4) {
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.display = dpy;
  e.xclient.window = target;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)source;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(dpy, target, False, NoEventMask, &e);
  XFlush(dpy);
}

/* The next event, or 0 once the deadline has passed. */
static int next_event(XEvent *e, time_t deadline) {
  while (!XPending(dpy)) {
    const time_t now = time(NULL);
    if (now >= deadline) return 0;
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(ConnectionNumber(dpy), &fds);
    struct timeval tv = {deadline - now, 0};
    select(ConnectionNumber(dpy) + 1, &fds, NULL, NULL, &tv);
  }
  XNextEvent(dpy, e);
  return 1;
}

/* Answers a request for the selection's data with the URI list. */
static void serve(const XSelectionRequestEvent *r, const char *list, size_t len) {
  XEvent reply;
  memset(&reply, 0, sizeof reply);
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = dpy;
  reply.xselection.requestor = r->requestor;
  reply.xselection.selection = r->selection;
  reply.xselection.target = r->target;
  reply.xselection.time = r->time;
  reply.xselection.property = None;
  if (r->selection == aSelection && r->target == aUriList && r->property != None) {
    XChangeProperty(dpy, r->requestor, r->property, aUriList, 8, PropModeReplace, (const unsigned char *)list,
                    (int)len);
    reply.xselection.property = r->property;
  }
  XSendEvent(dpy, r->requestor, False, NoEventMask, &reply);
  XFlush(dpy);
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: fv-drop WINDOW PATH...\n");
    return 2;
  }
  dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "fv-drop: no display\n");
    return 2;
  }
  target = (Window)strtoul(argv[1], NULL, 0);
  aAware = XInternAtom(dpy, "XdndAware", False);
  aEnter = XInternAtom(dpy, "XdndEnter", False);
  aPosition = XInternAtom(dpy, "XdndPosition", False);
  aStatus = XInternAtom(dpy, "XdndStatus", False);
  aDrop = XInternAtom(dpy, "XdndDrop", False);
  aFinished = XInternAtom(dpy, "XdndFinished", False);
  aSelection = XInternAtom(dpy, "XdndSelection", False);
  aCopy = XInternAtom(dpy, "XdndActionCopy", False);
  aUriList = XInternAtom(dpy, "text/uri-list", False);

  /* The target's protocol version. */
  Atom type;
  int format;
  unsigned long count, rest;
  unsigned char *value = NULL;
  if (XGetWindowProperty(dpy, target, aAware, 0, 1, False, AnyPropertyType, &type, &format, &count, &rest, &value) !=
          Success ||
      !value || count < 1) {
    fprintf(stderr, "fv-drop: window 0x%lx takes no drops\n", (unsigned long)target);
    return 3;
  }
  long version = (long)*(unsigned long *)value;
  XFree(value);
  if (version > 5) version = 5;

  char *list = NULL;
  size_t len = 0, cap = 0;
  for (int i = 2; i < argc; ++i) append_uri(&list, &len, &cap, argv[i]);

  source = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(dpy, aSelection, source, CurrentTime);

  XWindowAttributes at;
  Window child;
  int rootX = 0, rootY = 0;
  if (XGetWindowAttributes(dpy, target, &at))
    XTranslateCoordinates(dpy, target, DefaultRootWindow(dpy), at.width / 2, at.height / 2, &rootX, &rootY, &child);

  send_to_target(aEnter, version << 24, (long)aUriList, None, None);
  send_to_target(aPosition, 0, ((long)rootX << 16) | (rootY & 0xFFFF), CurrentTime, (long)aCopy);

  const time_t deadline = time(NULL) + 10;
  int dropped = 0;
  XEvent e;
  while (next_event(&e, deadline)) {
    if (e.type == SelectionRequest) {
      serve(&e.xselectionrequest, list, len);
    } else if (e.type == ClientMessage && e.xclient.message_type == aStatus && !dropped) {
      if (!(e.xclient.data.l[1] & 1)) {
        send_to_target(XInternAtom(dpy, "XdndLeave", False), 0, 0, 0, 0);
        fprintf(stderr, "fv-drop: the window refuses text/uri-list\n");
        return 4;
      }
      dropped = 1;
      send_to_target(aDrop, 0, CurrentTime, 0, 0);
    } else if (e.type == ClientMessage && e.xclient.message_type == aFinished) {
      /* Version 5 says whether the drop was taken; earlier ones do not. */
      const int accepted = version < 5 || (e.xclient.data.l[1] & 1);
      free(list);
      XCloseDisplay(dpy);
      return accepted ? 0 : 4;
    }
  }
  fprintf(stderr, "fv-drop: no answer from window 0x%lx\n", (unsigned long)target);
  return 5;
}
