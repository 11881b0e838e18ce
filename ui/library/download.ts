// Offers text as a file download from the page (the browser's download; the shell's web view
// hands it to its own download handling).

/** Starts a download of `text` named `fileName`; the object URL is released once it started. */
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
    URL.revokeObjectURL(url);
  }
}
