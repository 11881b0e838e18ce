// Offers text as a file download from the page (the browser's download; the shell's web view
// hands it to its own download handling).

/**
 * Starts a download of `text` named `fileName`. The object URL is released on the next turn of
 * the event loop: some engines read it only after the click has returned.
 */
export function offerDownload(fileName: string, text: string, type: string): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.style.display = "none";
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }
}
