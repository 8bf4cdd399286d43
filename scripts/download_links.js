// Download links that point at another site, in every frame of the main
// window, at document start.
//
// WebKitGTK (2.50) drops the download attribute of a link to another origin
// and follows the link as a plain navigation, without telling the client that
// the link asked for a download; the navigation policy would then hand the
// address to the desktop's browser. A download link asks for a file, never to
// leave the ERP, so such a click is refused here without a word, as a
// download from another site is. This can go once the engine reports
// download links to the client before it navigates.
(() => {
  "use strict";
  const closest = Element.prototype.closest;
  const location = window.location;
  window.addEventListener(
    "click",
    (event) => {
      let target = event.target;
      if (target !== null && !(target instanceof Element)) target = target.parentElement;
      if (target === null || target === undefined) return;
      const link = closest.call(target, "a[download], area[download]");
      if (link === null) return;
      let url;
      try {
        url = new URL(link.href);
      } catch (error) {
        return;
      }
      if ((url.protocol === "https:" || url.protocol === "http:") && url.origin !== location.origin) {
        event.preventDefault();
      }
    },
    true,
  );
})();
