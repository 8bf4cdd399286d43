import { all, hasRect, shown } from "./dom.js";
import { dropPageRecord, keepPageRecord, pageRecord } from "./globals.js";

// ===== "login-status" ====================================================

export const loginStatus = () => {
  const signedOut = () => {
    dropPageRecord("contactLookup");
    return { status: "signed-out" };
  };
  if (all(document, '[data-ref] canvas,[data-testid="qrcode"],canvas[aria-label*="qr" i]').some(shown)) {
    return signedOut();
  }
  const anyShown = (selector) => all(document, selector).some(shown);
  // The nav rail (Chats, Status, ... Settings, Profile) is there in every
  // language, also while Settings or Profile hides the chat list.
  if (
    anyShown('#pane-side,[aria-label="聊天列表"],[aria-label="Chat list" i],[data-navbar-item]') ||
    (anyShown('[aria-label="设置"],[aria-label="設定"],[aria-label="Settings" i]') &&
      anyShown('[aria-label="个人主页"],[aria-label="個人檔案"],[aria-label="Profile" i]'))
  ) {
    return { status: "signed-in" };
  }
  const phoneLink = /^(使用手机号码登录|使用电话号码登录|通过手机号码登录|用電話號碼登入|Link with phone number|Log in with phone number)$/i;
  const offered = (pattern) =>
    all(document, 'button,[role="button"],a').some(
      (element) =>
        hasRect(element) &&
        !element.closest('[aria-hidden="true"],#main') &&
        pattern.test((element.getAttribute("aria-label") ?? element.textContent ?? "").trim()),
    );
  if (offered(phoneLink)) return signedOut();
  // The screen "Log in with phone number" leads to: a phone number field
  // and the way back to the QR code.
  const phoneField = all(document, 'input[type="tel"],input[inputmode="tel"]').some(
    (element) => hasRect(element) && !element.closest('[aria-hidden="true"],#main'),
  );
  return phoneField || offered(/^(Log in with QR code|Link with QR code)$/i) ? signedOut() : { status: "checking" };
};

// ===== "logout-status" ===================================================

export const logoutStatus = () => ({ status: pageRecord("logoutStatus") || "unavailable" });

// ===== "logout" ==========================================================

const logoutTickMs = 100;
const settingsAfterMs = 450;
const logoutGiveUpMs = 2300;

const controlLabel = (element) =>
  (element.getAttribute("aria-label") || element.getAttribute("title") || element.innerText || "")
    .replace(/\s+/g, " ")
    .trim();
// A control the sign-out sequence may press: never inside a dialog or the
// conversation.
const namedControl = (root, pattern) =>
  all(root, 'button,[role="button"],[role="menuitem"],[role="menuitemradio"],[role="tab"],[tabindex]').find(
    (element) =>
      shown(element) &&
      !element.closest('#main,[data-testid="conversation-panel-wrapper"],[role="dialog"]') &&
      pattern.test(controlLabel(element)),
  ) || null;

const logOutPattern = /^(退出|退出登录|退出登入|登出|Log out)$/i;
const menuPattern = /^(菜单|更多选项|Menu|More options)$/i;
const settingsPattern = /^(设置|設定|Settings)$/i;

const tryLogOut = () => {
  const control = namedControl(document, logOutPattern);
  if (!control) return false;
  control.click();
  keepPageRecord("logoutStatus", "requested");
  return true;
};

export const logout = () => {
  if (pageRecord("logoutStatus") === "opening") return { status: "opening" };
  if (tryLogOut()) return { status: "requested" };
  const menu = namedControl(document.querySelector("#side"), menuPattern);
  if (!menu && !namedControl(document, settingsPattern)) return { status: "unavailable" };
  keepPageRecord("logoutStatus", "opening");
  (menu || namedControl(document, settingsPattern)).click();
  const start = performance.now();
  let settingsOpened = !menu;
  const timer = setInterval(() => {
    if (tryLogOut()) {
      clearInterval(timer);
      return;
    }
    const elapsed = performance.now() - start;
    const settings = namedControl(document, settingsPattern);
    if (!settingsOpened && settings && elapsed > settingsAfterMs) {
      settingsOpened = true;
      if (menu.getAttribute("aria-expanded") === "true") menu.click();
      settings.click();
    }
    if (elapsed > logoutGiveUpMs) {
      clearInterval(timer);
      keepPageRecord("logoutStatus", "unavailable");
    }
  }, logoutTickMs);
  return { status: "opening" };
};
