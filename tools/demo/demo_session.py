"""The demo's world, shared by `./run demo` and the interface tests: its catalog folder (made by
make_fixtures --demo), the store files a user already has, the session folder the host effect
writes, the keys of the short tour and the result.json those keys must produce.

Standard library only; no state of its own."""

import hashlib
import json
import os
import pathlib
import shutil
import subprocess

# What the effect asks for: layer 2, the texture it uses now (already in the store), two textures
# it lacks (they download on their own once the catalog is in), the 1080 quality.
CURRENT = "light_0018"
STORED = ["light_0018", "wood_0001", "stone_0005", "concrete_0011"]
MISSING = [("metal_0013", 0), ("fabric_0014", 0)]
LAYER = 2
# The texture the demo's service sends slowly, so that a download can be watched and cancelled
# (not stored, not missing, not on the tour's path).
SLOW = "film_0007"
QUALITY = 0
# A returning user's own lists: a few favourites (the current texture among them) and two textures
# applied in earlier sessions, newest first.
FAVOURITES = ["film_0017", "light_0018", "paper_0006", "wood_0020"]
RECENT = ["stone_0005", "wood_0001"]
# Mode and fit unlike any recommendation of the catalog, so a result shows whose settings it took.
PARAMS = {"blend": 10, "fit": 2, "opacity": 0.8, "softness": 0.2}
FRAME_SIZE = (1920, 1080)

# The tour: a search typed without clicking anything, then arrows, then Enter. The search finds two
# cards; the first arrow selects the first card (the current texture is filtered out), the second
# moves one row down and is clamped to the last card, whatever the number of columns.
SEARCH = "kraft"
ARROWS = ["Down", "Down"]

BLEND_MODES = ["Normal", "Multiply", "Screen", "Overlay", "Soft Light", "Hard Light", "Add", "Subtract",
               "Difference", "Darken", "Lighten", "Color Dodge", "Color Burn"]
FITS = {"fill": 0, "fit": 1, "stretch": 2}


def make_catalog(make_fixtures, folder):
    """Writes the demo catalog folder (catalog.json, thumbs/, textures/, frame.rgb) unless it is
    already there and newer than the generator. Returns the folder."""
    folder = pathlib.Path(folder)
    stamp = folder / "frame.rgb"
    if stamp.exists() and (folder / "catalog.json").exists() and \
            stamp.stat().st_mtime >= pathlib.Path(make_fixtures).stat().st_mtime:
        return folder
    done = subprocess.run([str(make_fixtures), "--out", str(folder), "--demo"], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError("make_fixtures failed: " + (done.stderr or done.stdout).strip())
    return folder


def read_catalog(folder):
    """The catalog as the program installs it: textures with a category first, then the others,
    each group in the service's order."""
    textures = json.loads((pathlib.Path(folder) / "catalog.json").read_text(encoding="utf-8"))["textures"]
    return [t for t in textures if t["category"]] + [t for t in textures if not t["category"]]


def find(catalog, texture_id):
    return next(t for t in catalog if t["id"] == texture_id)


QUALITY_KEYS = ("1080", "4k")
STORE_SUFFIX = ("_1080.vlx", "_2160.vlx")


def store_path(velvra_folder, texture_id, quality):
    return pathlib.Path(velvra_folder) / "cache" / (texture_id + STORE_SUFFIX[quality])


def store_file(payload):
    """A store file's bytes: "VLX1", the payload's SHA-256 as 32 raw bytes, the payload."""
    return b"VLX1" + hashlib.sha256(payload).digest() + payload


def fill_store(velvra_folder, catalog_folder, ids=STORED, quality=QUALITY):
    """The demo's store: exactly the given textures at one quality, as earlier downloads left them."""
    cache = pathlib.Path(velvra_folder) / "cache"
    shutil.rmtree(cache, ignore_errors=True)
    cache.mkdir(parents=True)
    for texture_id in ids:
        payload = (pathlib.Path(catalog_folder) / "textures" / f"{texture_id}_{QUALITY_KEYS[quality]}").read_bytes()
        target = store_path(velvra_folder, texture_id, quality)
        temp = target.with_name(target.name + ".demo")
        temp.write_bytes(store_file(payload))
        os.replace(temp, target)
    return cache


def is_stored(velvra_folder, texture, quality):
    """The program's own presence rule: the header's digest equals the catalog's."""
    try:
        with open(store_path(velvra_folder, texture["id"], quality), "rb") as f:
            header = f.read(36)
    except OSError:
        return False
    return header[:4] == b"VLX1" and header[4:].hex() == texture["qualities"][QUALITY_KEYS[quality]]["sha256"]


def request():
    return {"layer": LAYER, "current": CURRENT, "quality": QUALITY, "hwnd": 0,
            "missing": [[i, q] for i, q in MISSING], "params": dict(PARAMS),
            "frameW": FRAME_SIZE[0], "frameH": FRAME_SIZE[1]}


def write_session(folder, catalog_folder):
    """A fresh session folder as the effect writes it: request.json and the demo's frame.rgb."""
    folder = pathlib.Path(folder)
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    (folder / "request.json").write_text(json.dumps(request(), indent=2), encoding="utf-8")
    shutil.copyfile(pathlib.Path(catalog_folder) / "frame.rgb", folder / "frame.rgb")
    return folder


def write_user_lists(velvra_folder):
    """favourites.json and recent.json as earlier runs of the program leave them."""
    folder = pathlib.Path(velvra_folder)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "favourites.json").write_text(json.dumps({"ids": sorted(FAVOURITES)}, separators=(",", ":")))
    recent = [{"id": texture_id, "quality": QUALITY, "time": 1766300000 - 3600 * i} for i, texture_id in enumerate(RECENT)]
    (folder / "recent.json").write_text(json.dumps({"recent": recent}, separators=(",", ":")))


def write_language(velvra_folder, spanish):
    folder = pathlib.Path(velvra_folder)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "lang").write_bytes(b"es" if spanish else b"en")


def visible(catalog, query):
    """Ids the grid lists for a search (all categories, downloaded or not): only A to Z are folded,
    and the query must occur as one run in name, id, category and tags joined by blanks."""
    def fold(text):
        return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in text)
    q = fold(query)
    return [t["id"] for t in catalog
            if not q or q in fold(" ".join([t["name"], t["id"], t["category"], *t.get("tags", [])]))]


def tour_selection(catalog, columns):
    """The texture the tour's arrows select with that many grid columns."""
    shown = visible(catalog, SEARCH)
    selected = CURRENT
    for key in ARROWS:
        delta = {"Up": -columns, "Down": columns, "Left": -1, "Right": 1}[key]
        if selected in shown:
            selected = shown[max(0, min(len(shown) - 1, shown.index(selected) + delta))]
        else:
            selected = shown[0]
    return selected


def tour_target(catalog):
    """The texture the tour applies; the same for any width of the window, or the tour is wrong."""
    chosen = {tour_selection(catalog, columns) for columns in range(1, 9)}
    if len(chosen) != 1:
        raise AssertionError(f"the tour's arrows select {sorted(chosen)} depending on the grid's columns")
    return chosen.pop()


def expected_result(catalog, texture_id, quality=QUALITY):
    """result.json as the program writes it when that texture is applied with the preview settings
    left alone: the texture's recommended mode and fit (the effect's own for its current
    texture), no opacity, keys sorted, no blanks."""
    texture = find(catalog, texture_id)
    blend, fit = PARAMS["blend"], PARAMS["fit"]
    if texture_id != CURRENT:
        if texture.get("blend") in BLEND_MODES:
            blend = BLEND_MODES.index(texture["blend"])
        fit = FITS.get(texture.get("fit"), fit)
    result = {"blend": blend, "fit": fit, "id": texture_id, "quality": quality}
    return json.dumps(result, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


def ready(velvra_folder, catalog, missing=MISSING):
    """The catalog is installed and its start-up work is over: the missing textures are stored
    and every thumbnail is cached."""
    if not all(is_stored(velvra_folder, find(catalog, i), q) for i, q in missing):
        return False
    thumbs = pathlib.Path(velvra_folder) / "thumbs"
    return thumbs.is_dir() and len([p for p in thumbs.iterdir() if p.suffix == ".jpg"]) >= len(catalog)
