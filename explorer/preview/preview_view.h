// How closely the preview picture is looked at: the whole picture fitted to its rectangle at zoom
// 1, up to maxZoom times closer, on a part chosen by panning. The rectangle on screen never
// changes; only the part of the picture drawn into it does, so a closer look never composites.
#pragma once

struct PreviewView {
  static constexpr float maxZoom = 8.0f;
  float zoom = 1.0f;  // 1: the whole picture
  // The picture point at the rectangle's centre, as fractions of the picture (0..1 across, down).
  float centreU = 0.5f;
  float centreV = 0.5f;
  // The stage's current press pans (middle button, or left with Ctrl) instead of moving the divider.
  bool panning = false;
};

// The part of the picture the rectangle shows, as texture coordinates (top left, bottom right).
struct VisibleUv {
  float u0, v0, u1, v1;
};
VisibleUv visibleUv(const PreviewView& view);

// Zooms by wheel notches (each √2, fractions for smooth wheels), keeping the picture point under
// the pointer where it is; at, across and down the rectangle as fractions 0..1. Zooming out
// near an edge moves that point, since the view may not leave the picture.
void zoomAt(PreviewView& view, float notches, float atX, float atY);

// Moves the picture with the pointer; dx, dy are the pointer's movement as fractions of the
// rectangle. The view stays inside the picture.
void panBy(PreviewView& view, float dx, float dy);

// Back to the whole picture.
void fitView(PreviewView& view);
