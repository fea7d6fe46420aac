// What the 3D drawing tests share: small vector arithmetic, light definitions, and the material,
// vertex colours and covering-triangle geometry every 3D scene draws with.
#pragma once

#include <cmath>

namespace RuvioTest {

const int W = 64, H = 48;

struct V3 {
    float x, y, z;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
// Multiplies component by component, as for tinting one colour by another; Dot gives the scalar
// product.
inline V3 operator*(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero vector comes back unchanged, which avoids dividing by zero.
inline V3 Normalise(V3 a) {
    float l = std::sqrt(Dot(a, a));
    return l > 0 ? a * (1.0f / l) : a;
}
inline float Sat(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
inline V3 Sat(V3 v) { return {Sat(v.x), Sat(v.y), Sat(v.z)}; }

// The functions below fill this by position, so reordering or inserting a field silently shifts
// their values.
struct LIGHT_DEF {
    int Type;
    V3 Position, Direction, Diffuse, Specular, Ambient;
    float Range, Falloff, Att0, Att1, Att2, Theta, Phi;
};

// Type 3 has no use for a position here, so it is zero; the trailing numbers give Range 0, Falloff
// 1 and Att0 1, the rest 0.
inline LIGHT_DEF Directional(V3 direction, V3 diffuse) {
    return {3, {0, 0, 0}, direction, diffuse, {0.6f, 0.6f, 0.6f}, {0.3f, 0.2f, 0.1f}, 0, 1, 1, 0, 0, 0, 0};
}
// Range is fixed at 10 and Att0 at 0.4; the caller chooses the other two attenuation terms.
inline LIGHT_DEF Point(V3 position, V3 diffuse, float att1, float att2) {
    return {1, position, {0, 0, 1}, diffuse, {0.7f, 0.7f, 0.7f}, {0.1f, 0.1f, 0.2f}, 10, 1, 0.4f, att1, att2, 0, 0};
}
// Att0 is 1 and the other two terms are 0, leaving the cone angles and falloff to the caller.
inline LIGHT_DEF Spot(V3 position, V3 direction, float theta, float phi, float falloff) {
    return {2, position, direction, {1.0f, 0.9f, 0.7f}, {0.5f, 0.5f, 0.5f}, {0.1f, 0.1f, 0.1f}, 10, falloff,
            1, 0, 0, theta, phi};
}

// The material and vertex colours of every scene.
const V3 MAT_DIFFUSE = {0.8f, 0.7f, 0.6f}, MAT_AMBIENT = {0.5f, 0.6f, 0.7f};
const V3 MAT_SPECULAR = {0.5f, 0.4f, 0.3f}, MAT_EMISSIVE = {0.05f, 0.04f, 0.1f};
const float MAT_POWER = 8.0f;
// Written as bytes over 255, so the floats match 8-bit vertex colours: 200 becomes about 0.784.
const V3 VERTEX_DIFFUSE = {200 / 255.0f, 150 / 255.0f, 100 / 255.0f};
const V3 VERTEX_SPECULAR = {30 / 255.0f, 20 / 255.0f, 10 / 255.0f};
const unsigned FOG_COLOUR = 0x204080;

}  // namespace RuvioTest
