// Page-shell helpers shared by the station's pages (plain DOM, no jQuery needed), imported by the
// pages' modules.
//
//   showPopup(text, className, displayMs, removalDelayMs)
//       a short-lived centred message; its look comes from `className` in shared/base.css
//       ("success-message", "error-message", "update-message", "delete-message")
//   applyStyles(element, background, textColor, borderColor)
//   show_msg(text, fromColor, toColor)
//       the run page's process box (`processBox`, text in `processMessage`)
//
// The back button needs no script: <button class="back-button" onclick="history.back()">.

// The popup fades in 100 ms after creation, fades out once `displayMs` (counted from creation)
// has passed, and leaves the page `removalDelayMs` after that. Popups are independent.
export function showPopup(text, className, displayMs, removalDelayMs) {
  const popup = document.createElement("div");
  popup.className = className;
  popup.textContent = text;
  document.body.appendChild(popup);
  setTimeout(() => popup.classList.add("show"), 100);
  setTimeout(() => popup.classList.remove("show"), displayMs);
  setTimeout(() => popup.remove(), displayMs + removalDelayMs);
  return popup;
}

// `element` may be a DOM element or a jQuery object.
export function applyStyles(element, background, textColor, borderColor) {
  const el = element && element.jquery ? element[0] : element;
  if (!el) {
    return;
  }
  el.style.background = background;
  el.style.color = textColor;
  el.style.border = "2px solid " + borderColor;
  el.style.padding = "10px";
  el.style.borderRadius = "15px";
  el.style.boxShadow = "0 4px 8px rgba(0, 0, 0, 0.2)";
}

export function show_msg(text, fromColor, toColor) {
  const message = document.getElementById("processMessage");
  if (message) {
    message.textContent = text;
  }
  applyStyles(
    document.getElementById("processBox"),
    "linear-gradient(135deg, " + fromColor + ", " + toColor + ")",
    "black",
    "#2196F3"
  );
}
