// The application as the desktop and its software centres meet it: the Debian package of the e2e build
// (made here with cpack, as a user would make it), its desktop entry, metainfo and icons checked by
// Debian's own validators, and the Flatpak manifest read by flatpak-builder, which needs no runtime for
// that. The validators' verdicts are read from their output: each says "E:" for an error and "W:" for a
// warning, and any of either fails.
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { APP_DIR, removeFolder } from "./app";
import { decodePng } from "./png";

const run = promisify(execFile);
const BUILD = join(APP_DIR, "..", "..");
const ROOT = fileURLToPath(new URL("../..", import.meta.url));
const MANIFEST = join(ROOT, "packaging", "com.isoquad.desktop.yml");

/** Standard output and error of a program that may exit non-zero, with its status. */
async function outcome(program: string, args: string[]): Promise<{ status: number; output: string }> {
  try {
    const { stdout, stderr } = await run(program, args, { maxBuffer: 16 * 1024 * 1024 });
    return { status: 0, output: stdout + stderr };
  } catch (error) {
    const failed = error as { code?: number; stdout?: string; stderr?: string };
    return { status: failed.code ?? -1, output: (failed.stdout ?? "") + (failed.stderr ?? "") };
  }
}

const findings = (output: string) => output.split("\n").filter((line) => /^[EW]: /.test(line));

let folder: string;
let deb: string;
let unpacked: string;

beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), "isoquad-package-"));
  await run("cpack", ["-G", "DEB", "-B", folder], { cwd: BUILD });
  deb = join(
    folder,
    readdirSync(folder).find((name) => name.endsWith(".deb"))!,
  );
  unpacked = join(folder, "root");
  await run("dpkg-deb", ["-x", deb, unpacked]);
});
afterAll(() => {
  if (folder) removeFolder(folder);
});

describe("the Debian package", () => {
  it("passes lintian, and depends on the page's typefaces", async () => {
    const lintian = await outcome("lintian", ["--tag-display-limit", "0", deb]);
    expect(findings(lintian.output)).toEqual([]);
    const { stdout: depends } = await run("dpkg-deb", ["-f", deb, "Depends"]);
    expect(depends.split(",").map((entry) => entry.trim().split(" ")[0])).toEqual(
      expect.arrayContaining(["fonts-inter", "fonts-noto-mono", "libwebkit2gtk-4.1-0"]),
    );
  });

  it("holds a desktop entry and a metainfo file that validate, for the same id and this version", async () => {
    const entry = join(unpacked, "usr/share/applications/com.isoquad.desktop.desktop");
    expect(await outcome("desktop-file-validate", [entry])).toEqual({ status: 0, output: "" });

    const metainfo = join(unpacked, "usr/share/metainfo/com.isoquad.desktop.metainfo.xml");
    const appstream = await outcome("appstreamcli", ["validate", "--no-net", metainfo]);
    expect(findings(appstream.output)).toEqual([]);
    expect(appstream.status).toBe(0);
    const xml = readFileSync(metainfo, "utf8");
    expect(xml).toContain('<launchable type="desktop-id">com.isoquad.desktop.desktop</launchable>');
    const { stdout: version } = await run("dpkg-deb", ["-f", deb, "Version"]);
    expect(xml).toMatch(new RegExp(`<release version="${version.trim().replaceAll(".", "\\.")}"`));
    // The desktop entry's command and icon are in the package.
    const desktop = readFileSync(entry, "utf8");
    expect(desktop).toMatch(/^Exec=isoquad$/m);
    expect(desktop).toMatch(/^Icon=isoquad$/m);
    expect(readdirSync(join(unpacked, "usr/bin"))).toContain("isoquad");
  });

  it("installs PNG icons only in the folders of their own size, and a scalable SVG", () => {
    const hicolor = join(unpacked, "usr/share/icons/hicolor");
    const sizes = readdirSync(hicolor).sort();
    expect(sizes).toEqual(["128x128", "256x256", "32x32", "scalable"]);
    for (const size of sizes) {
      const files = readdirSync(join(hicolor, size, "apps"));
      if (size === "scalable") {
        expect(files).toEqual(["isoquad.svg"]);
        expect(readFileSync(join(hicolor, size, "apps", files[0]!), "utf8")).toMatch(/^<svg [^>]*viewBox=/);
        continue;
      }
      expect(files).toEqual(["isoquad.png"]);
      const picture = decodePng(readFileSync(join(hicolor, size, "apps", "isoquad.png")));
      expect(`${picture.width}x${picture.height}`).toBe(size);
    }
  });
});

describe("the Flatpak manifest", () => {
  it("reads without a warning, for the desktop entry's id, the installed command and the GNOME runtime", async () => {
    // Run elsewhere: it leaves its state folder in the folder it runs in.
    const { stdout, stderr } = await run("flatpak-builder", ["--show-manifest", MANIFEST], { cwd: folder });
    expect(stderr).toBe("");
    const manifest = JSON.parse(stdout) as {
      id: string;
      runtime: string;
      sdk: string;
      command: string;
      modules: { name: string; sources: { type: string; path?: string }[] }[];
    };
    expect([manifest.id, manifest.runtime, manifest.sdk, manifest.command]).toEqual([
      "com.isoquad.desktop",
      "org.gnome.Platform",
      "org.gnome.Sdk",
      "isoquad",
    ]);
    expect(readdirSync(join(unpacked, "usr/share/applications"))).toEqual([`${manifest.id}.desktop`]);
    // The application itself is built last, from this checkout.
    const last = manifest.modules[manifest.modules.length - 1]!;
    expect([last.name, last.sources]).toEqual([
      "isoquad",
      [expect.objectContaining({ type: "dir", path: ".." })],
    ]);
  });
});
