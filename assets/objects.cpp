// The eight objects as parametric shapes: each is a grid of rings and segments, closed into
// a torus or capped by two poles, with smooth outward normals 120 long and a vertex order
// that makes the per-face light-map choice paint stripes, bands or checks.
#include "assets/objects.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace assets {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Normals address the light map around its centre: 120 keeps x + 128 and y + 128 inside it.
constexpr double kNormalLength = 120;

struct Vec3 {
  double x = 0, y = 0, z = 0;
};
Vec3 operator+(Vec3 a, Vec3 b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 operator-(Vec3 a, Vec3 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 operator*(Vec3 a, double k) {
  return {a.x * k, a.y * k, a.z * k};
}
Vec3 Cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(Vec3 a, Vec3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
double Length(Vec3 a) {
  return std::sqrt(Dot(a, a));
}
Vec3 Unit(Vec3 a) {
  return a * (1.0 / Length(a));
}

// A shape before numbering. Each face lists its key vertex first: the vertex whose index
// the light-map choice will test. Want gives, per point, the value that (index AND Mask)
// must have, or -1 for any.
struct Shape {
  std::vector<Vec3> Points;
  std::vector<std::array<int, 3>> Faces;
  std::vector<int> Want;
  int Slot = 0;
  int Mask = 0;
};

using PointFn = std::function<Vec3(int ring, int segment)>;
using WantFn = std::function<int(int ring, int segment)>;

// rings x segments points, closed around each ring. wrap closes the last ring onto the
// first (a torus); otherwise the two poles close the ends. Ring r, segment j is the key of
// the quad it opens (r..r+1, j..j+1) and of the pole triangle next to it.
Shape Grid(int rings, int segments, bool wrap, const PointFn& point, const WantFn& want,
           Vec3 first_pole = {}, Vec3 last_pole = {}) {
  Shape s;
  const auto id = [&](int r, int j) { return (r % rings) * segments + (j % segments); };
  for (int r = 0; r < rings; ++r) {
    for (int j = 0; j < segments; ++j) {
      s.Points.push_back(point(r, j));
      s.Want.push_back(want(r, j));
    }
  }
  const int quad_rings = wrap ? rings : rings - 1;
  for (int r = 0; r < quad_rings; ++r) {
    for (int j = 0; j < segments; ++j) {
      const int a = id(r, j), b = id(r, j + 1), c = id(r + 1, j + 1), d = id(r + 1, j);
      s.Faces.push_back({a, b, c});
      s.Faces.push_back({a, c, d});
    }
  }
  if (!wrap) {
    const int first = static_cast<int>(s.Points.size());
    s.Points.push_back(first_pole);
    s.Points.push_back(last_pole);
    s.Want.push_back(-1);
    s.Want.push_back(-1);
    for (int j = 0; j < segments; ++j) {
      s.Faces.push_back({id(0, j), first, id(0, j + 1)});
      s.Faces.push_back({id(rings - 1, j), id(rings - 1, j + 1), first + 1});
    }
  }
  return s;
}

// Turns every face to run counter-clockwise seen from outside (positive enclosed volume);
// the key vertex stays first.
void Orient(Shape& s) {
  double volume = 0;
  for (const auto& f : s.Faces) {
    volume += Dot(s.Points[f[0]], Cross(s.Points[f[1]], s.Points[f[2]]));
  }
  if (volume < 0) {
    for (auto& f : s.Faces) std::swap(f[1], f[2]);
  }
}

// Moves the shape so that its bounding box is centred on the origin and scales it so that
// its farthest point lies at the given radius.
void Fit(Shape& s, double radius) {
  Vec3 lo = s.Points[0], hi = s.Points[0];
  for (const Vec3& p : s.Points) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  const Vec3 centre = (lo + hi) * 0.5;
  double far = 0;
  for (Vec3& p : s.Points) {
    p = p - centre;
    far = std::max(far, Length(p));
  }
  for (Vec3& p : s.Points) p = p * (radius / far);
}

// Frenet frame of a path at t: tangent, normal, binormal.
struct Frame {
  Vec3 T, N, B;
};

Frame FrenetAt(const std::function<Vec3(double)>& path, double t) {
  constexpr double h = 1e-4;
  const Vec3 p0 = path(t - h), p1 = path(t), p2 = path(t + h);
  const Vec3 d1 = (p2 - p0) * (1 / (2 * h));
  const Vec3 d2 = (p2 - p1 * 2 + p0) * (1 / (h * h));
  const Vec3 T = Unit(d1);
  const Vec3 B = Unit(Cross(d1, d2));
  return {T, Cross(B, T), B};
}

// A tube of radius(t) along path(t) for t in t0..t1, with hemispherical caps of cap_rings
// rings at both ends and the poles on the path's extension.
Shape Tube(const std::function<Vec3(double)>& path, const std::function<double(double)>& radius,
           double t0, double t1, int body_rings, int cap_rings, int segments, const WantFn& want) {
  const int rings = body_rings + 2 * cap_rings;
  const auto place = [&](int r, double& t, double& scale, double& advance) {
    scale = 1, advance = 0;
    if (r < cap_rings) {
      const double psi = (cap_rings - r) * (kPi / 2) / (cap_rings + 1);
      t = t0, scale = std::cos(psi), advance = -std::sin(psi);
    } else if (r >= cap_rings + body_rings) {
      const double psi = (r - cap_rings - body_rings + 1) * (kPi / 2) / (cap_rings + 1);
      t = t1, scale = std::cos(psi), advance = std::sin(psi);
    } else {
      t = t0 + (t1 - t0) * (r - cap_rings) / (body_rings - 1);
    }
  };
  const PointFn point = [&](int r, int j) {
    double t = 0, scale = 1, advance = 0;
    place(r, t, scale, advance);
    const Frame f = FrenetAt(path, t);
    const double rho = radius(t);
    const double theta = 2 * kPi * j / segments;
    return path(t) + f.T * (advance * rho) +
           (f.N * std::cos(theta) + f.B * std::sin(theta)) * (rho * scale);
  };
  const Frame first = FrenetAt(path, t0), last = FrenetAt(path, t1);
  return Grid(rings, segments, false, point, want, path(t0) - first.T * radius(t0),
              path(t1) + last.T * radius(t1));
}

// A surface of revolution about the y axis through the profile points (radius, y), from
// the first pole to the last, smoothed by Catmull-Rom interpolation.
Shape Lathe(const std::vector<std::array<double, 2>>& profile, int rings, int segments,
            const WantFn& want) {
  const auto at = [&](double s) {
    const double span = static_cast<double>(profile.size() - 1);
    const double x = std::clamp(s, 0.0, 1.0) * span;
    const int k = std::min(static_cast<int>(x), static_cast<int>(profile.size()) - 2);
    const double u = x - k;
    const auto p = [&](int i) {
      return profile[static_cast<size_t>(std::clamp(i, 0, static_cast<int>(profile.size()) - 1))];
    };
    std::array<double, 2> out{};
    for (size_t c = 0; c < 2; ++c) {
      const double p0 = p(k - 1)[c], p1 = p(k)[c], p2 = p(k + 1)[c], p3 = p(k + 2)[c];
      out[c] = 0.5 * (2 * p1 + (-p0 + p2) * u + (2 * p0 - 5 * p1 + 4 * p2 - p3) * u * u +
                      (-p0 + 3 * p1 - 3 * p2 + p3) * u * u * u);
    }
    return out;
  };
  const PointFn point = [&](int r, int j) {
    const auto rp = at(static_cast<double>(r + 1) / (rings + 1));
    const double theta = 2 * kPi * j / segments;
    return Vec3{rp[0] * std::cos(theta), rp[1], rp[0] * std::sin(theta)};
  };
  return Grid(rings, segments, false, point, want, {0, profile.front()[1], 0},
              {0, profile.back()[1], 0});
}

// --- the objects --------------------------------------------------------------------------

// "2": a trefoil knot, the largest object (it sizes the mesh arrays). Two stripes wind
// round the tube like the strands of a rope.
Shape Knot() {
  constexpr int kRings = 56, kSegments = 8;
  const auto path = [](double t) {
    return Vec3{(2 + std::cos(3 * t)) * std::cos(2 * t), (2 + std::cos(3 * t)) * std::sin(2 * t),
                -std::sin(3 * t)};
  };
  const PointFn point = [&](int r, int j) {
    const double t = 2 * kPi * r / kRings;
    const Frame f = FrenetAt(path, t);
    const double theta = 2 * kPi * j / kSegments;
    return path(t) + (f.N * std::cos(theta) + f.B * std::sin(theta)) * 0.5;
  };
  Shape s = Grid(kRings, kSegments, true, point,
                 [](int r, int j) { return (((j + r / 2) % kSegments) / 2) % 2; });
  s.Slot = 0, s.Mask = 1;
  Fit(s, 140);
  return s;
}

// "3": a torus, seen face-on in the intro, chequered in the parade.
Shape Torus() {
  constexpr int kRings = 24, kSegments = 12;
  const PointFn point = [](int r, int j) {
    const double phi = 2 * kPi * r / kRings, theta = 2 * kPi * j / kSegments;
    const double w = 82 + 36 * std::cos(theta);
    return Vec3{w * std::cos(phi), 36 * std::sin(theta), w * std::sin(phi)};
  };
  Shape s = Grid(kRings, kSegments, true, point, [](int r, int j) { return (r / 2 + j / 2) % 2; });
  s.Slot = 0, s.Mask = 1;
  return s;
}

// "4": a small hoop with six lobes, the tunnel's object: the copies stream at the viewer
// like rings of a tunnel.
Shape Hoop() {
  constexpr int kRings = 24, kSegments = 8;
  const PointFn point = [](int r, int j) {
    const double phi = 2 * kPi * r / kRings, theta = 2 * kPi * j / kSegments;
    const double w = 34 * (1 + 0.12 * std::cos(6 * phi)) + 10 * std::cos(theta);
    return Vec3{w * std::cos(phi), 10 * std::sin(theta), w * std::sin(phi)};
  };
  Shape s = Grid(kRings, kSegments, true, point, [](int r, int j) { return (r / 2 + j / 2) % 2; });
  s.Slot = 0, s.Mask = 1;
  Fit(s, 46);
  return s;
}

// "5": a spinning top with spiral stripes.
Shape SpinningTop() {
  const std::vector<std::array<double, 2>> profile = {{0, 100},  {30, 75},  {95, 20},  {100, 5},
                                                      {80, -15}, {40, -30}, {18, -40}, {16, -75},
                                                      {12, -95}, {0, -100}};
  Shape s = Lathe(profile, 16, 24, [](int r, int j) { return ((2 * j + 3 * r) / 6) % 2; });
  s.Slot = 1, s.Mask = 1;
  Fit(s, 112);
  return s;
}

// "6": a rounded cube (a superellipsoid), chequered.
Shape RoundedCube() {
  constexpr int kRings = 14, kSegments = 16;
  constexpr double kExponent = 0.35;
  const auto power = [](double v) { return std::copysign(std::pow(std::fabs(v), kExponent), v); };
  const auto surface = [&](double lat, double lon) {
    return Vec3{power(std::cos(lat)) * power(std::cos(lon)), power(std::sin(lat)),
                power(std::cos(lat)) * power(std::sin(lon))};
  };
  const PointFn point = [&](int r, int j) {
    return surface(-kPi / 2 + kPi * (r + 1) / (kRings + 1), 2 * kPi * j / kSegments);
  };
  Shape s = Grid(
      kRings, kSegments, false, point, [](int r, int j) { return (r / 3 + j / 2) % 2; },
      surface(-kPi / 2, 0), surface(kPi / 2, 0));
  s.Slot = 0, s.Mask = 1;
  Fit(s, 112);
  return s;
}

// "7": a twisted five-pointed star column with rounded ends. Bit 0 of the tested index
// draws stripes that follow the twist, bit 3 bands across the column.
Shape TwistedStar() {
  constexpr int kSegments = 20, kCapRings = 3, kBodyRings = 10;
  constexpr int kRings = kBodyRings + 2 * kCapRings;
  const auto star = [](int j) {
    const double x = std::fmod(5.0 * j / kSegments + 0.5, 1.0);  // 0.5 at each point
    return 0.55 + 0.45 * (1 - 2 * std::fabs(x - 0.5));
  };
  const PointFn point = [&](int r, int j) {
    double y = 0, scale = 1;
    if (r < kCapRings) {
      const double psi = (kCapRings - r) * (kPi / 2) / (kCapRings + 1);
      y = -85 - 17 * std::sin(psi), scale = std::cos(psi);
    } else if (r >= kCapRings + kBodyRings) {
      const double psi = (r - kCapRings - kBodyRings + 1) * (kPi / 2) / (kCapRings + 1);
      y = 85 + 17 * std::sin(psi), scale = std::cos(psi);
    } else {
      y = -85 + 170.0 * (r - kCapRings) / (kBodyRings - 1);
    }
    const double theta = 2 * kPi * j / kSegments + (y / 85) * (75 * kPi / 180);
    const double rho = 72 * star(j) * scale;
    return Vec3{rho * std::cos(theta), y, rho * std::sin(theta)};
  };
  Shape s = Grid(kRings, kSegments, false, point,
                 [](int r, int j) { return ((j / 2) % 2) | (((r / 2) % 2) << 3); }, {0, -102, 0},
                 {0, 102, 0});
  s.Slot = 1, s.Mask = 9;
  Fit(s, 118);
  return s;
}

// "8": a coil spring with rounded ends, banded like a toy spring.
Shape Spring() {
  constexpr double kTurns = 3;
  const auto path = [](double t) {
    return Vec3{64 * std::cos(t), -85 + 170 * t / (kTurns * 2 * kPi), 64 * std::sin(t)};
  };
  Shape s = Tube(
      path, [](double) { return 24.0; }, 0, kTurns * 2 * kPi, 44, 2, 8,
      [](int r, int) { return ((r / 2) % 2) << 1; });
  s.Slot = 2, s.Mask = 2;
  Fit(s, 118);
  return s;
}

// "9": a spiral seashell that doubles its size every turn, with growth bands.
Shape Seashell() {
  const double k = std::log(2.0) / (2 * kPi);
  const auto path = [k](double t) {
    const double f = std::exp(k * t);
    return Vec3{f * std::cos(t), 0.9 * f, f * std::sin(t)};
  };
  Shape s = Tube(
      path, [k](double t) { return 0.40 * std::exp(k * t); }, -7 * kPi, 0, 44, 2, 8,
      [](int r, int) { return ((r / 2) % 2) << 2; });
  s.Slot = 0, s.Mask = 4;
  Fit(s, 118);
  return s;
}

void Put16(std::vector<uint8_t>& out, int v) {
  const auto u = static_cast<uint16_t>(v);
  out.push_back(static_cast<uint8_t>(u & 0xFF));
  out.push_back(static_cast<uint8_t>(u >> 8));
}

int16_t Round16(double v) {
  return static_cast<int16_t>(std::lround(v));
}

// Numbers the points so that every wanted (index AND mask) holds, turns each face so that
// its key vertex sits in the tested slot, and writes the object file: 21 bytes of name,
// V (one more than the points), F, four spare bytes, the vertex records, the faces, the
// normal records; the last vertex and normal records are spare.
bool Emit(const std::string& name, Shape s, ObjectFile& out, std::string& error) {
  Orient(s);
  const size_t n = s.Points.size();
  std::vector<Vec3> sum(n);
  for (const auto& f : s.Faces) {
    const Vec3 area = Cross(s.Points[f[1]] - s.Points[f[0]], s.Points[f[2]] - s.Points[f[0]]);
    for (int v : f) sum[static_cast<size_t>(v)] = sum[static_cast<size_t>(v)] + area;
  }
  // Pools of free indexes by their masked value, each in ascending order.
  std::vector<std::vector<int>> pools(static_cast<size_t>(s.Mask) + 1);
  for (int i = static_cast<int>(n) - 1; i >= 0; --i)
    pools[static_cast<size_t>(i & s.Mask)].push_back(i);
  std::vector<int> index(n, -1);
  for (size_t v = 0; v < n; ++v) {
    if (s.Want[v] < 0) continue;
    auto& pool = pools[static_cast<size_t>(s.Want[v])];
    if (pool.empty()) {
      error = "object " + name + ": too many vertices want the value " + std::to_string(s.Want[v]);
      return false;
    }
    index[v] = pool.back();
    pool.pop_back();
  }
  std::vector<int> rest;
  for (const auto& pool : pools) rest.insert(rest.end(), pool.begin(), pool.end());
  std::sort(rest.begin(), rest.end());
  size_t next = 0;
  for (size_t v = 0; v < n; ++v) {
    if (index[v] < 0) index[v] = rest[next++];
  }
  std::vector<size_t> point_of(n);
  for (size_t v = 0; v < n; ++v) point_of[static_cast<size_t>(index[v])] = v;

  out.Name = name;
  out.Vertices = static_cast<int>(n);
  out.Faces = static_cast<int>(s.Faces.size());
  std::vector<uint8_t>& b = out.Bytes;
  b.clear();
  const std::string label = "QUAXEL 3 object " + name;
  for (size_t k = 0; k < 21; ++k)
    b.push_back(k < label.size() ? static_cast<uint8_t>(label[k]) : 0);
  Put16(b, static_cast<int>(n) + 1);
  Put16(b, static_cast<int>(s.Faces.size()));
  b.insert(b.end(), 4, 0);
  for (size_t i = 0; i < n; ++i) {
    const Vec3& p = s.Points[point_of[i]];
    Put16(b, Round16(p.x)), Put16(b, Round16(p.y)), Put16(b, Round16(p.z));
  }
  b.insert(b.end(), 6, 0);
  for (const auto& f : s.Faces) {
    // Rotating the corners keeps the face's turning sense.
    std::array<int, 3> g{};
    for (int k = 0; k < 3; ++k)
      g[static_cast<size_t>((k + s.Slot) % 3)] = f[static_cast<size_t>(k)];
    for (int v : g) Put16(b, index[static_cast<size_t>(v)]);
  }
  for (size_t i = 0; i < n; ++i) {
    const Vec3 normal = Unit(sum[point_of[i]]) * kNormalLength;
    Put16(b, Round16(normal.x)), Put16(b, Round16(normal.y)), Put16(b, Round16(normal.z));
  }
  b.insert(b.end(), 6, 0);
  return true;
}

}  // namespace

bool BuildObjects(std::vector<ObjectFile>& out, std::string& error) {
  struct Entry {
    const char* Name;
    Shape (*Build)();
  };
  static constexpr std::array<Entry, 8> kObjects = {{{"2", Knot},
                                                     {"3", Torus},
                                                     {"4", Hoop},
                                                     {"5", SpinningTop},
                                                     {"6", RoundedCube},
                                                     {"7", TwistedStar},
                                                     {"8", Spring},
                                                     {"9", Seashell}}};
  out.clear();
  for (const Entry& e : kObjects) {
    ObjectFile file;
    if (!Emit(e.Name, e.Build(), file, error)) return false;
    out.push_back(std::move(file));
  }
  // Object "2" sizes the mesh arrays for all the others, within the draw list's 6,002 faces.
  for (const ObjectFile& f : out) {
    if (f.Vertices > out[0].Vertices || f.Faces > out[0].Faces || f.Faces > 6002) {
      error = "object " + f.Name + " does not fit the arrays that object 2 sizes";
      return false;
    }
  }
  return true;
}

}  // namespace assets
