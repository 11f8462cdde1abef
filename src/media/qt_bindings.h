// Which movie shows in which window element, for both kinds of movie object (QT_MOVIE and the
// threaded QX_QT): one binding per element that shows a movie, in binding order, one list per
// kind. Main thread only.
#pragma once

#include <algorithm>
#include <vector>

struct QX_WINDOW;
struct QX_ELEMENT;

namespace qt_bindings {

template <class Movie>
struct Binding {
  QX_WINDOW *window;
  QX_ELEMENT *element;
  Movie *movie;
};

template <class Movie>
std::vector<Binding<Movie>> &all() {
  static std::vector<Binding<Movie>> bindings;
  return bindings;
}

// The movie's first binding goes; nothing happens when it has none.
template <class Movie>
void unbind(const Movie *m) {
  auto &b = all<Movie>();
  auto it = std::find_if(b.begin(), b.end(), [m](const Binding<Movie> &x) { return x.movie == m; });
  if (it != b.end()) b.erase(it);
}

}  // namespace qt_bindings
