// The installable package as a user installs it into Companion's developer modules folder (the
// .tgz unpacked there, its pkg folder named after the module, as the help says), checked as
// Companion checks such a folder and then run as Companion runs it: under Node.js's permission
// model, allowed to read that folder only.

import { execFileSync, spawnSync } from "node:child_process";
import { lstat, mkdtemp, readdir, readFile, rename, rm } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { Daemon, layout } from "./daemon.js";
import { CompanionHost } from "./host.js";

function packageFile(): string {
  const file = process.env.ISOQUAD_COMPANION_TGZ;
  if (file === undefined || file === "") {
    throw new Error("ISOQUAD_COMPANION_TGZ is not set: point it at the built module's .tgz");
  }
  return file;
}

/** Every symbolic link under `dir`, relative to it. */
async function linksUnder(dir: string, relative = ""): Promise<string[]> {
  const links: string[] = [];
  for (const entry of await readdir(path.join(dir, relative))) {
    const name = path.join(relative, entry);
    const stat = await lstat(path.join(dir, name));
    if (stat.isSymbolicLink()) links.push(name);
    else if (stat.isDirectory()) links.push(...(await linksUnder(dir, name)));
  }
  return links;
}

describe("the package in Companion's developer modules folder", () => {
  let daemon: Daemon;
  let modules: string;
  let host: CompanionHost | undefined;

  beforeAll(async () => {
    daemon = await Daemon.start();
    await daemon.connectMock();
    modules = await mkdtemp(path.join(tmpdir(), "isoquad-developer-modules-"));
    execFileSync("tar", ["-xzf", packageFile(), "-C", modules]);
    await rename(path.join(modules, "pkg"), path.join(modules, "isoquad"));
  });

  afterAll(async () => {
    await host?.stop();
    await daemon?.remove();
    await rm(modules, { recursive: true, force: true });
  });

  it("is listed as Isoquad once, holds no link and has the base's package.json where Companion reads the base's version", async () => {
    const dir = path.join(modules, "isoquad");
    const manifest = JSON.parse(await readFile(path.join(dir, "companion", "manifest.json"), "utf8")) as {
      manufacturer: string;
      products: string[];
      runtime: { apiVersion: string };
    };
    // Companion lists a module as its maker and its products (at least one is required).
    const listed = `${manifest.manufacturer}: ${manifest.products.join("; ")}`;
    expect(listed.match(/Isoquad/g), listed).toHaveLength(1);

    expect(await linksUnder(dir)).toEqual([]);
    // Companion finds the base from the module's folder and refuses the module without it.
    const found = createRequire(path.join(dir, "package.json")).resolve(
      "@companion-module/base/package.json",
    );
    expect(path.relative(dir, found).startsWith("..")).toBe(false);
    const base = JSON.parse(await readFile(found, "utf8")) as { version: string };
    expect(base.version).toBe(manifest.runtime.apiVersion);
    // Companion 4.1 to 4.3 run modules on the base's 1.x releases up to 1.13.
    expect(base.version).toMatch(/^1\.(?:[0-9]|1[0-3])\./);
  });

  it("runs there under the permission model, which refuses it anything outside its folder", async () => {
    const dir = path.join(modules, "isoquad");
    const outside = spawnSync(
      process.execPath,
      [
        "--permission",
        `--allow-fs-read=${dir}`,
        "-e",
        `require("node:fs").readFileSync(${JSON.stringify(packageFile())})`,
      ],
      { cwd: dir, env: {}, encoding: "utf8" },
    );
    expect(outside.stderr).toContain("ERR_ACCESS_DENIED");

    const id = await daemon.createPreset("Single", layout([{ x: 0, y: 0, size: 1000 }]));
    host = await CompanionHost.start({ host: "127.0.0.1", port: daemon.port }, {}, dir);
    const companion = host;
    await companion.waitFor("ok", () => companion.lastStatus?.status === "ok");
    const picture = companion.addFeedback("preset_picture", { preset: id }, { width: 72, height: 58 });
    await companion.waitFor(
      "the picture",
      () => (companion.feedbackValues.get(picture) as { png64?: string } | undefined)?.png64 !== undefined,
    );
  });
});
