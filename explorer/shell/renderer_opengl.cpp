/*
 * Makes, refills and deletes RGBA8 textures in the current OpenGL context, with the texture name
 * widened to the image handle. Creation and update bind the texture inside an UploadState, which
 * restores the earlier binding and unpack settings when its scope ends. Creation learns from the
 * error flag whether the upload worked, so it empties old errors first.
 */
#include "renderer_opengl.h"

#include <GL/gl.h>

#include <limits>

namespace {

// The unpack state and binding the GUI library's back end expects to find as it left them.
class UploadState {
 public:
  // Saves the three values before changing them. Alignment 1 and row length 0 mean rows follow
  // each other without padding.
  explicit UploadState(GLuint texture) {
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding_);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment_);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength_);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }
  ~UploadState() {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment_);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(binding_));
  }
  UploadState(const UploadState&) = delete;
  UploadState& operator=(const UploadState&) = delete;

 private:
  GLint binding_ = 0;
  GLint alignment_ = 4;
  GLint rowLength_ = 0;
};

// An error left by earlier calls would make a good upload look failed. The bound ends the loop
// even if glGetError never stops reporting one.
void clearErrors() {
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

}  // namespace

GpuImage createGlImage(std::int32_t width, std::int32_t height, const std::uint8_t* pixels) {
  if (width < 1 || height < 1 || !pixels) return 0;
  clearErrors();
  GLuint texture = 0;
  glGenTextures(1, &texture);
  if (texture == 0) return 0;
  bool made = false;
  {
    UploadState state(texture);
    // There is a single mip level; the default minifying filter expects a full chain and would
    // leave the texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // Too large for the driver, or out of memory.
    made = glGetError() == GL_NO_ERROR;
  }
  if (!made) {
    glDeleteTextures(1, &texture);
    return 0;
  }
  return texture;
}

void updateGlImage(GpuImage image, std::int32_t width, std::int32_t height, const std::uint8_t* pixels) {
  // Handles have 64 bits and texture names 32: a larger value is turned away, not cut down to
  // another texture's name.
  if (image == 0 || image > std::numeric_limits<GLuint>::max() || !pixels || width < 1 || height < 1) return;
  UploadState state(static_cast<GLuint>(image));
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

void releaseGlImage(GpuImage image) {
  if (image == 0 || image > std::numeric_limits<GLuint>::max()) return;
  const auto texture = static_cast<GLuint>(image);
  glDeleteTextures(1, &texture);
}

RendererServices openGlRendererServices(ImFont* headingFont) {
  RendererServices services;
  services.createGpuImage = createGlImage;
  services.updateGpuImage = updateGlImage;
  services.releaseGpuImage = releaseGlImage;
  services.headingFont = headingFont;
  return services;
}
