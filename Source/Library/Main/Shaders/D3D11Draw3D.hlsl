// The Direct3D 11 shaders of lit and unlit 3D drawing (vertex kind 5) and of the shadow-map pass.
//   MODE 0 unlit, 1 lighting per vertex, 2 lighting per pixel, 3 shadow-map pass.
//   Vertex shader macros: FOG_MODE 0 none, 1 exponential, 2 squared exponential, 3 linear;
//   SHADOW 0/1 (shadow maps in use); LIGHT0-LIGHT2 the types of the first three lights
//   (0 none, 1 point, 2 spot, 3 directional) for lighting per vertex.
//   Pixel shader macros: CLASS 0-6 and ALPHA_VARIANT as the standard pixel shaders; SHADOW;
//   lighting per pixel: LIGHT0-LIGHT5 the six light types; lighting per vertex: LIGHT0-LIGHT2
//   the light classes (0 none, 1 point or spot, 2 directional).
// Lighting follows the fixed-function model in view space (RvLightMath.hlsli): emissive and global
// ambient, then per light attenuation x spot x (ambient + diffuse x N.L) and specular x
// (N.H)^power with a local viewer; shadow maps darken the diffuse and specular terms of the first
// three lights.
#include "RvBlendMath.hlsli"
#include "RvLightMath.hlsli"

#ifndef FOG_MODE
#define FOG_MODE 0
#endif
#ifndef SHADOW
#define SHADOW 0
#endif
#ifndef LIGHT0
#define LIGHT0 0
#endif
#ifndef LIGHT1
#define LIGHT1 0
#endif
#ifndef LIGHT2
#define LIGHT2 0
#endif
#ifndef LIGHT3
#define LIGHT3 0
#endif
#ifndef LIGHT4
#define LIGHT4 0
#endif
#ifndef LIGHT5
#define LIGHT5 0
#endif

// Light record n (seven rows): 0 type; 1 position, range squared; 2 direction, falloff;
// 3 diffuse, cos(phi / 2); 4 specular, 1 / (cos(theta / 2) - cos(phi / 2)); 5 ambient x material
// ambient; 6 attenuation 0, 1, 2.
cbuffer Common : register(b0)
{
    float4 LightRows[42];
    float4 MaterialDiffuse;
    float4 MaterialSpecular;
    float4 AmbientEmissive;
    float4 MaterialPower;
    float4 FogParams;  // end / (end - start), -1 / (end - start), density, e
    float4 FogColor;
};

cbuffer Transform : register(b1)
{
    float4 ViewportMatrix[4];
    float4 ProjectionMatrix[4];
    float4 ViewMatrix[3];
    float4 WorldMatrix[3];
    float4 OutlineWidth;
    float4 MaterialSources;  // diffuse from vertex, specular from vertex, specular enable
};

cbuffer ShadowAndTextureTransform : register(b2)
{
    float4 ShadowTransform[12];
    float4 TextureTransform[2];
};

cbuffer PixelParameters : register(b1)
{
    float4 FactorColor;
    float PremultipliedAlpha;
    float AlphaReference;
    float DrawUntextured;  // 1: no texture, the texel is white
    float PixelParametersUnused;
    int AlphaFunction;
};

// Per shadow-map slot (two rows): bias, second bias, whether each of the first three lights is
// shadowed, then the map's width and height.
cbuffer ShadowParameters : register(b2)
{
    float4 ShadowParams[6];
};

Texture2D DrawTexture : register(t0);
SamplerState DrawSampler : register(s0);
Texture2D<float> ShadowMap0 : register(t8);
Texture2D<float> ShadowMap1 : register(t9);
Texture2D<float> ShadowMap2 : register(t10);

struct VertexInput
{
    float3 position : POSITION0;
    float3 normal : NORMAL0;
    float4 diffuse : COLOR0;
    float4 specular : COLOR1;
    float2 uv : TEXCOORD0;
    float2 uv1 : TEXCOORD1;
};

// One interpolant set for every mode; each mode fills what its pixel shader reads.
struct Output3D
{
    float4 position : SV_Position;
    float4 diffuse : COLOR0;      // unlit and per vertex: the colour so far; per pixel: material diffuse
    float4 specular : COLOR1;     // unlit: vertex specular; per pixel: material specular (0 when off);
                                  // per vertex: specular of light 2
    float4 uvFog : TEXCOORD0;     // u, v, fog factor (1 = no fog)
    float4 terms0 : TEXCOORD1;    // per pixel: view position; per vertex: diffuse of light 0, its
                                  // specular red; shadow pass: clip z and w
    float4 terms1 : TEXCOORD2;    // per pixel: view normal; per vertex: diffuse of light 1, light 0's
                                  // specular green
    float4 terms2 : TEXCOORD3;    // per vertex: diffuse of light 2, light 0's specular blue
    float4 terms3 : TEXCOORD4;    // per vertex: specular of light 1
    float4 shadow0 : TEXCOORD5;
    float4 shadow1 : TEXCOORD6;
    float4 shadow2 : TEXCOORD7;
};

float4 MaterialDiffuseOf(float4 vertexDiffuse)
{
    return MaterialSources.x != 0.0 ? vertexDiffuse : MaterialDiffuse;
}

float4 MaterialSpecularOf(float4 vertexSpecular)
{
    return MaterialSources.y != 0.0 ? vertexSpecular : MaterialSpecular;
}

// The terms of light n of the given type at a view-space point (RvLightMath.hlsli).
LightTerms LightAt(int n, int type, float3 position, float3 normal, float shadow)
{
    LightSource light = LightFromD3D11Rows((float)type, LightRows[n * 7 + 1], LightRows[n * 7 + 2], LightRows[n * 7 + 3],
                                           LightRows[n * 7 + 4], LightRows[n * 7 + 5], LightRows[n * 7 + 6]);
    return LightTermsAt(light, position, normal, normalize(-position), MaterialPower.x, shadow);
}

float3 ViewPosition(float3 position)
{
    float4 p = float4(position, 1.0);
    float4 world = float4(dot(p, WorldMatrix[0]), dot(p, WorldMatrix[1]), dot(p, WorldMatrix[2]), 1.0);
    return float3(dot(world, ViewMatrix[0]), dot(world, ViewMatrix[1]), dot(world, ViewMatrix[2]));
}

float4 WorldPosition(float3 position)
{
    float4 p = float4(position, 1.0);
    return float4(dot(p, WorldMatrix[0]), dot(p, WorldMatrix[1]), dot(p, WorldMatrix[2]), 1.0);
}

float3 ViewNormal(float3 normal)
{
    float3 world = float3(dot(normal, WorldMatrix[0].xyz), dot(normal, WorldMatrix[1].xyz),
                          dot(normal, WorldMatrix[2].xyz));
    float3 view = float3(dot(world, ViewMatrix[0].xyz), dot(world, ViewMatrix[1].xyz),
                         dot(world, ViewMatrix[2].xyz));
    float length2 = dot(view, view);
    return length2 > 0.0 ? view * rsqrt(length2) : view;
}

float4 ClipPosition(float3 view)
{
    float4 v = float4(view, 1.0);
    return float4(dot(v, ProjectionMatrix[0]), dot(v, ProjectionMatrix[1]), dot(v, ProjectionMatrix[2]),
                  dot(v, ProjectionMatrix[3]));
}

float2 TransformUv(float2 uv)
{
    float4 t = float4(uv, 1.0, 0.0);
    return float2(dot(t, TextureTransform[0]), dot(t, TextureTransform[1]));
}

float4 ShadowCoordinates(float4 world, int slot)
{
    return float4(dot(world, ShadowTransform[slot * 4]), dot(world, ShadowTransform[slot * 4 + 1]),
                  dot(world, ShadowTransform[slot * 4 + 2]), dot(world, ShadowTransform[slot * 4 + 3]));
}

void ClearOutput(out Output3D o)
{
    o.position = float4(0.0, 0.0, 0.0, 1.0);
    o.diffuse = float4(0.0, 0.0, 0.0, 0.0);
    o.specular = float4(0.0, 0.0, 0.0, 0.0);
    o.uvFog = float4(0.0, 0.0, 1.0, 0.0);
    o.terms0 = float4(0.0, 0.0, 0.0, 0.0);
    o.terms1 = float4(0.0, 0.0, 0.0, 0.0);
    o.terms2 = float4(0.0, 0.0, 0.0, 0.0);
    o.terms3 = float4(0.0, 0.0, 0.0, 0.0);
    o.shadow0 = float4(0.0, 0.0, 0.0, 0.0);
    o.shadow1 = float4(0.0, 0.0, 0.0, 0.0);
    o.shadow2 = float4(0.0, 0.0, 0.0, 0.0);
}

// Lighting per vertex: one light's ambient into the colour so far, its diffuse (times the material
// diffuse) handed on for the pixel shader to shadow; returns its specular (times the material
// specular), handed on likewise.
float3 HandOnLight(int n, int type, float3 view, float3 normal, float3 materialDiffuse, float3 materialSpecular,
                   inout float4 colour, inout float4 diffuse)
{
    LightTerms terms = LightAt(n, type, view, normal, 1.0);  // the pixel shader shadows them
    colour.rgb += terms.ambient;
    diffuse.rgb = terms.diffuse * materialDiffuse;
    return terms.specular * materialSpecular;
}

Output3D VertexMain3D(VertexInput input)
{
    Output3D o;
    ClearOutput(o);
    float3 view = ViewPosition(input.position);
    o.position = ClipPosition(view);
    o.uvFog = float4(TransformUv(input.uv), FogFactor(view.z, FogParams), 0.0);
#if SHADOW
    float4 world = WorldPosition(input.position);
    o.shadow0 = ShadowCoordinates(world, 0);
    o.shadow1 = ShadowCoordinates(world, 1);
    o.shadow2 = ShadowCoordinates(world, 2);
#endif
#if MODE == 0
    o.diffuse = input.diffuse;
    o.specular = MaterialSources.z != 0.0 ? input.specular : float4(0.0, 0.0, 0.0, 0.0);
#elif MODE == 2
    o.diffuse = MaterialDiffuseOf(input.diffuse);
    o.specular = MaterialSpecularOf(input.specular) * MaterialSources.z;
    o.terms0 = float4(view, 1.0);
    o.terms1 = float4(ViewNormal(input.normal), 0.0);
#else
    float3 normal = ViewNormal(input.normal);
    float4 materialDiffuse = MaterialDiffuseOf(input.diffuse);
    float3 materialSpecular = MaterialSpecularOf(input.specular).rgb * MaterialSources.z;
    o.diffuse = float4(AmbientEmissive.rgb, materialDiffuse.a);
    float3 specular0 = float3(0.0, 0.0, 0.0);
#if LIGHT0
    specular0 = HandOnLight(0, LIGHT0, view, normal, materialDiffuse.rgb, materialSpecular, o.diffuse, o.terms0);
#endif
#if LIGHT1
    o.terms3.rgb = HandOnLight(1, LIGHT1, view, normal, materialDiffuse.rgb, materialSpecular, o.diffuse, o.terms1);
#endif
#if LIGHT2
    o.specular.rgb = HandOnLight(2, LIGHT2, view, normal, materialDiffuse.rgb, materialSpecular, o.diffuse, o.terms2);
#endif
    o.terms0.w = specular0.r;
    o.terms1.w = specular0.g;
    o.terms2.w = specular0.b;
#endif
    return o;
}

#if defined(CLASS) && MODE != 3
// The shadow-map texel under a point in light clip space (size: the map's width and height).
int3 ShadowTexel(float4 coordinates, float2 size)
{
    float w = coordinates.w > 0.0 ? coordinates.w : 1.0;
    float2 uv = float2(coordinates.x / w * 0.5 + 0.5, 0.5 - coordinates.y / w * 0.5);
    return int3(int2(clamp(uv * size, float2(0.0, 0.0), size - 1.0)), 0);
}

// 1 where the point lies in front of the stored depth or outside the map.
float ShadowLit(float stored, float4 coordinates, float bias)
{
    float w = coordinates.w > 0.0 ? coordinates.w : 1.0;
    float3 p = coordinates.xyz / w;
    float2 uv = float2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);
    float inside = coordinates.w > 0.0 && uv.x >= 0.0 && uv.y >= 0.0 && uv.x < 1.0 && uv.y < 1.0 ? 1.0 : 0.0;
    float lit = p.z - bias <= stored ? 1.0 : 0.0;
    return 1.0 - inside * (1.0 - lit);
}

// How much of each of the first three lights reaches the pixel.
float3 ShadowFactors(Output3D input)
{
    float3 factors = float3(1.0, 1.0, 1.0);
#if SHADOW
    float stored0 = ShadowMap0.Load(ShadowTexel(input.shadow0, ShadowParams[1].yz));
    float stored1 = ShadowMap1.Load(ShadowTexel(input.shadow1, ShadowParams[3].yz));
    float stored2 = ShadowMap2.Load(ShadowTexel(input.shadow2, ShadowParams[5].yz));
    float lit0 = ShadowLit(stored0, input.shadow0, ShadowParams[0].x);
    float lit1 = ShadowLit(stored1, input.shadow1, ShadowParams[2].x);
    float lit2 = ShadowLit(stored2, input.shadow2, ShadowParams[4].x);
    float3 flags0 = float3(ShadowParams[0].z, ShadowParams[0].w, ShadowParams[1].x);
    float3 flags1 = float3(ShadowParams[2].z, ShadowParams[2].w, ShadowParams[3].x);
    float3 flags2 = float3(ShadowParams[4].z, ShadowParams[4].w, ShadowParams[5].x);
    factors = factors * (1.0 - flags0 * (1.0 - lit0));
    factors = factors * (1.0 - flags1 * (1.0 - lit1));
    factors = factors * (1.0 - flags2 * (1.0 - lit2));
#endif
    return factors;
}

float4 FinishPixel(float4 lit, float3 specular, Output3D input)
{
    float4 texel = DrawUntextured != 0.0 ? float4(1.0, 1.0, 1.0, 1.0)
                                         : DrawTexture.Sample(DrawSampler, input.uvFog.xy);
    float4 result = float4(texel.rgb * saturate(lit.rgb) + saturate(specular), texel.a * lit.a);
    result.rgb = lerp(FogColor.rgb, saturate(result.rgb), input.uvFog.z);
    float3 inverted = 1.0 - result.rgb;
    result.rgb = ClassColor(result.rgb, inverted, result.a, lit.a, FactorColor.rgb);
#if ALPHA_VARIANT
    if (AlphaTestPasses(result.a, AlphaReference, (float)AlphaFunction) == 0.0)
        discard;
#else
    if (AlphaAbove(result.a, AlphaReference) == 0.0)
        discard;
#endif
    return result;
}

#if MODE == 2
void AddLight(int n, int type, float3 position, float3 normal, float4 materialDiffuse,
              float3 materialSpecular, float shadow, inout float4 lit, inout float3 specular)
{
    LightTerms terms = LightAt(n, type, position, normal, shadow);
    lit.rgb += terms.ambient + terms.diffuse * materialDiffuse.rgb;
    specular += terms.specular * materialSpecular;
}
#endif

float4 PixelMain3D(Output3D input) : SV_Target
{
#if MODE == 0
    return FinishPixel(input.diffuse, input.specular.rgb, input);
#elif MODE == 1
    float3 shadow = ShadowFactors(input);
    float4 lit = input.diffuse;
    float3 specular = float3(0.0, 0.0, 0.0);
#if LIGHT0
    lit.rgb += input.terms0.rgb * shadow.x;
    specular += float3(input.terms0.w, input.terms1.w, input.terms2.w) * shadow.x;
#endif
#if LIGHT1
    lit.rgb += input.terms1.rgb * shadow.y;
    specular += input.terms3.rgb * shadow.y;
#endif
#if LIGHT2
    lit.rgb += input.terms2.rgb * shadow.z;
    specular += input.specular.rgb * shadow.z;
#endif
    return FinishPixel(lit, specular, input);
#else
    float3 shadow = ShadowFactors(input);
    float3 position = input.terms0.xyz;
    float3 normal = normalize(input.terms1.xyz);
    float4 materialDiffuse = input.diffuse;
    float3 materialSpecular = input.specular.rgb;
    float4 lit = float4(AmbientEmissive.rgb, materialDiffuse.a);
    float3 specular = float3(0.0, 0.0, 0.0);
#if LIGHT0
    AddLight(0, LIGHT0, position, normal, materialDiffuse, materialSpecular, shadow.x, lit, specular);
#endif
#if LIGHT1
    AddLight(1, LIGHT1, position, normal, materialDiffuse, materialSpecular, shadow.y, lit, specular);
#endif
#if LIGHT2
    AddLight(2, LIGHT2, position, normal, materialDiffuse, materialSpecular, shadow.z, lit, specular);
#endif
#if LIGHT3
    AddLight(3, LIGHT3, position, normal, materialDiffuse, materialSpecular, 1.0, lit, specular);
#endif
#if LIGHT4
    AddLight(4, LIGHT4, position, normal, materialDiffuse, materialSpecular, 1.0, lit, specular);
#endif
#if LIGHT5
    AddLight(5, LIGHT5, position, normal, materialDiffuse, materialSpecular, 1.0, lit, specular);
#endif
    return FinishPixel(lit, specular, input);
#endif
}
#endif

// Shadow-map pass: the light-space depth of the point, alpha-tested like a plain draw.
Output3D ShadowVertexMain(VertexInput input)
{
    Output3D o;
    ClearOutput(o);
    float3 view = ViewPosition(input.position);
    o.position = ClipPosition(view);
    o.diffuse = input.diffuse;
    o.uvFog = float4(TransformUv(input.uv), 1.0, 0.0);
    o.terms0 = float4(o.position.zw, 0.0, 0.0);
    return o;
}

#if MODE == 3
float4 ShadowPixelMain(Output3D input) : SV_Target
{
    float texelAlpha = DrawUntextured != 0.0 ? 1.0 : DrawTexture.Sample(DrawSampler, input.uvFog.xy).a;
    float alpha = texelAlpha * input.diffuse.a;
#if ALPHA_VARIANT
    if (AlphaTestPasses(alpha, AlphaReference, (float)AlphaFunction) == 0.0)
        discard;
#else
    if (AlphaAbove(alpha, AlphaReference) == 0.0)
        discard;
#endif
    return float4(input.terms0.x / input.terms0.y, 0.0, 0.0, 1.0);
}
#endif
