/*
 * Keeps the view as a zoom and a centre, derives the visible span from them, and ends each zoom or
 * pan by pulling both back into range.
 */
#include "preview_view.h"

#include <algorithm>
#include <cmath>

namespace {

// A visible span of 1 / zoom centred on c stays within 0..1.
float keepInside(float c, float zoom) {
  const float half = 0.5f / zoom;
  return std::clamp(c, half, 1.0f - half);
}

// Zoom is clamped first: below 1, half would exceed 0.5 and the centre's clamp would get crossed
// bounds.
void keepInside(PreviewView& view) {
  view.zoom = std::clamp(view.zoom, 1.0f, PreviewView::maxZoom);
  view.centreU = keepInside(view.centreU, view.zoom);
  view.centreV = keepInside(view.centreV, view.zoom);
}

}  // namespace

VisibleUv visibleUv(const PreviewView& view) {
  const float half = 0.5f / view.zoom;
  return {view.centreU - half, view.centreV - half, view.centreU + half, view.centreV + half};
}

void zoomAt(PreviewView& view, float notches, float atX, float atY) {
  atX = std::clamp(atX, 0.0f, 1.0f);
  atY = std::clamp(atY, 0.0f, 1.0f);
  const VisibleUv before = visibleUv(view);
  const float u = before.u0 + atX * (before.u1 - before.u0);
  const float v = before.v0 + atY * (before.v1 - before.v0);
  // From the fitted view, two notches at atX 0.25 double the zoom: u is 0.25, centreU becomes
  // 0.375, and the span 0.125 to 0.625 still has 0.25 a quarter across.
  view.zoom = std::clamp(view.zoom * std::exp2(0.5f * notches), 1.0f, PreviewView::maxZoom);
  // The point (u, v) sits at (atX, atY) of the new span.
  view.centreU = u + (0.5f - atX) / view.zoom;
  view.centreV = v + (0.5f - atY) / view.zoom;
  keepInside(view);
}

void panBy(PreviewView& view, float dx, float dy) {
  view.centreU -= dx / view.zoom;
  view.centreV -= dy / view.zoom;
  keepInside(view);
}

void fitView(PreviewView& view) {
  view.zoom = 1.0f;
  view.centreU = view.centreV = 0.5f;
}
