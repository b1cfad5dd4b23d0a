/*
 * Implements OLE's drop target. DragEnter decides once per drag whether the data offers any
 * enabled format. DragOver reuses that decision with the current keys. Drop reads each offered,
 * enabled format and passes its bytes to the matching handler. The object counts its own
 * references, starting at one in Create. Every drop ends in E_FAIL with no effect.
 */
#include "ui/win32/drop_target.h"

#include <shellapi.h>

#include <string>

namespace quarnel::win32 {
namespace {

// Describes the whole content in global memory with index -1 (all of it), the only medium read
// here.
FORMATETC HGlobalFormat(CLIPFORMAT format) {
  return FORMATETC{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

// Registering a name that already exists returns the same id. Zero means failure, and Offers
// treats that as never offered.
CLIPFORMAT RegisteredFormat(const char* name) {
  return static_cast<CLIPFORMAT>(::RegisterClipboardFormatA(name));
}

}  // namespace

DWORD DropEffectFor(DWORD key_state, DWORD allowed) {
  return ui::DropEffectFor(
      {.ctrl = (key_state & MK_CONTROL) != 0, .shift = (key_state & MK_SHIFT) != 0}, allowed,
      {DROPEFFECT_COPY, DROPEFFECT_MOVE, DROPEFFECT_LINK});
}

Text DroppedFilesText(HDROP drop) {
  // The index 0xFFFFFFFF asks DragQueryFileA for the number of files instead of a name.
  const UINT count = ::DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
  TextList paths(count);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = ::DragQueryFileA(drop, i, nullptr, 0);
    // The length excludes the terminator, so the buffer has room for one more. For "C:\a" the
    // length is 4, the buffer 5, and the call returns 4, so the resize drops the copied NUL.
    paths[i].assign(length + 1, '\0');
    paths[i].resize(::DragQueryFileA(drop, i, paths[i].data(), length + 1));
  }
  return ui::DroppedPathsText(paths);
}

DropTarget* DropTarget::Create(const ui::DropSettings& settings, DropEvents events) {
  return new DropTarget(settings, std::move(events));
}

DropTarget::DropTarget(const ui::DropSettings& settings, DropEvents events)
    : settings_(settings),
      events_(std::move(events)),
      html_format_(RegisteredFormat("HTML Format")),
      url_format_(RegisteredFormat("UniformResourceLocator")) {}

bool DropTarget::RegisterDropWindow(HWND window) {
  // A second window is refused, and the first registration is left untouched.
  if (window_ != nullptr) return false;
  window_ = window;
  registered_ = SUCCEEDED(::RegisterDragDrop(window, this));
  return registered_;
}

void DropTarget::RevokeDropWindow() {
  if (registered_) ::RevokeDragDrop(window_);
  registered_ = false;
}

HRESULT DropTarget::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
    *object = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG DropTarget::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&references_)); }

ULONG DropTarget::Release() {
  const LONG left = ::InterlockedDecrement(&references_);
  // The count comes from the decrement itself, because the object may already be deleted when this
  // returns.
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

bool DropTarget::Offers(IDataObject* data, CLIPFORMAT format) const {
  FORMATETC wanted = HGlobalFormat(format);
  // Only S_OK counts, and format 0 (a failed registration) is never offered.
  return format != 0 && data->QueryGetData(&wanted) == S_OK;
}

bool DropTarget::AcceptsAnyOf(IDataObject* data) const {
  return (settings_.accept_text && Offers(data, CF_TEXT)) ||
         (settings_.accept_html && Offers(data, html_format_)) ||
         (settings_.accept_url && Offers(data, url_format_)) ||
         (settings_.accept_files && Offers(data, CF_HDROP));
}

HRESULT DropTarget::DragEnter(IDataObject* data, DWORD key_state, POINTL, DWORD* effect) {
  if (effect == nullptr) return E_INVALIDARG;
  // A null data object or one with no enabled format makes every DragOver report no effect.
  drag_accepted_ = data != nullptr && AcceptsAnyOf(data);
  *effect = drag_accepted_ ? DropEffectFor(key_state, *effect) : DROPEFFECT_NONE;
  return S_OK;
}

HRESULT DropTarget::DragOver(DWORD key_state, POINTL, DWORD* effect) {
  if (effect == nullptr) return E_INVALIDARG;
  *effect = drag_accepted_ ? DropEffectFor(key_state, *effect) : DROPEFFECT_NONE;
  return S_OK;
}

HRESULT DropTarget::DragLeave() {
  // Resetting here means a Drop that follows without a new DragEnter is refused.
  drag_accepted_ = false;
  return S_OK;
}

bool DropTarget::GetText(IDataObject* data, CLIPFORMAT format, Text* text) const {
  FORMATETC wanted = HGlobalFormat(format);
  STGMEDIUM medium = {};
  if (data->GetData(&wanted, &medium) != S_OK) return false;
  bool ok = false;
  if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal != nullptr) {
    // If locking fails, ok stays false, but the medium is still released below.
    if (const auto* bytes = static_cast<const char*>(::GlobalLock(medium.hGlobal))) {
      // A source may leave out the terminator: never read past the block.
      const std::string_view block(bytes, ::GlobalSize(medium.hGlobal));
      *text = Text(block.substr(0, block.find('\0')));
      ::GlobalUnlock(medium.hGlobal);
      ok = true;
    }
  }
  ::ReleaseStgMedium(&medium);
  return ok;
}

bool DropTarget::GetFiles(IDataObject* data, Text* text) const {
  FORMATETC wanted = HGlobalFormat(CF_HDROP);
  STGMEDIUM medium = {};
  if (data->GetData(&wanted, &medium) != S_OK) return false;
  const bool ok = medium.tymed == TYMED_HGLOBAL && medium.hGlobal != nullptr;
  if (ok) *text = DroppedFilesText(static_cast<HDROP>(medium.hGlobal));
  ::ReleaseStgMedium(&medium);
  return ok;
}

HRESULT DropTarget::Drop(IDataObject* data, DWORD key_state, POINTL, DWORD* effect) {
  // The allowed effects are read before *effect is overwritten with none.
  const DWORD allowed = effect != nullptr ? *effect : DROPEFFECT_NONE;
  if (effect != nullptr) *effect = DROPEFFECT_NONE;
  const bool accepted = drag_accepted_;
  // Every drop ends the drag's accepted state, whether or not it is refused.
  drag_accepted_ = false;
  // A drop is also refused when the held keys choose no effect the source allows.
  if (data == nullptr || !accepted || DropEffectFor(key_state, allowed) == DROPEFFECT_NONE) {
    return E_FAIL;
  }

  // Checked once and used by both the text and the HTML branch.
  const bool offers_html = Offers(data, html_format_);
  Text text;
  // Plain text only stands for itself when no HTML fragment comes with it.
  if (settings_.accept_text && !offers_html && Offers(data, CF_TEXT) &&
      GetText(data, CF_TEXT, &text) && events_.text_received) {
    events_.text_received(text);
  }
  if (settings_.accept_html && offers_html && GetText(data, html_format_, &text) &&
      events_.html_received) {
    events_.html_received(text);
  }
  if (settings_.accept_url && Offers(data, url_format_) && GetText(data, url_format_, &text) &&
      events_.url_received) {
    events_.url_received(text);
  }
  // One drop can raise several handlers in the order text or HTML, then URL, then files. For
  // example, data offering HTML and a URL raises html_received and then url_received, but not
  // text_received.
  if (settings_.accept_files && Offers(data, CF_HDROP) && GetFiles(data, &text) &&
      events_.file_received) {
    events_.file_received(text);
  }
  // Telling the source that nothing was dropped keeps it from deleting what it "moved".
  return E_FAIL;
}

}  // namespace quarnel::win32
