// The Direct3D 9 model shaders (shader model 3.0): model vertices (rigid, four-bone and eight-bone
// skinned, with or without tangent data for a normal map) lit per pixel by the backend's lights and
// material, and the outline of toon materials.
//   Vertex shader macros: SKIN 0 rigid, 1 four-bone, 2 eight-bone; BUMP 0/1; OUTLINE 0/1 (the
//   position pushed out along the normal by the outline width); FOG_MODE 0 none, 1 exp, 2 exp2,
//   3 linear.
//   Both: SHADOW 0/1 (the shadow maps of the draw state darken the first three lights); SECOND_SET
//   0/1 (the vertices carry a second coordinate set, passed on in uv.zw for a second diffuse texture).
// ShadowPassVertexMain (SKIN, OUTLINE) and ShadowPassPixelMain draw into a shadow map: the clip
// depth z / w into its one-channel colour, the alpha of the material and texture for the alpha test.
//   Pixel shader macros: BUMP 0/1; LIGHTS 0 unlit, 1 + n lit by the first n device lights (0-6);
//   SPECULAR 0/1; TOON 0 plain, 1 toon, 2 second toon type (lit variants only); MULTI_TEXTURE 0
//   none, else how a plain material's second diffuse texture (sampler 7, at the second coordinate
//   set) goes over the textured colour, as 1 + the blend kind: 1 by its alpha, 2 added, 3
//   multiplied, 4 multiplied x 2.
// The specular map (sampler 2) scales the lights' specular terms.
// Toon materials shade by their gradation textures (sampler 3 diffuse, 4 specular) and the sphere
// map (sampler 5); their modes come with the draw in ToonModes, so that one shader serves every
// mode of its material kind.
// Lighting follows the fixed-function rules (RvLightMath.hlsli): per light, attenuation and spot
// factor times (light ambient x material ambient + light diffuse x diffuse x N.L + light specular x
// specular x (N.H)^power); plus global ambient x material ambient + emissive; the alpha is the
// diffuse alpha.
// The registers are the backend's (base layer) and the model layer's, as the renderer writes them.
#include "RvLightMath.hlsli"

#ifndef SHADOW
#define SHADOW 0
#endif
#ifndef SECOND_SET
#define SECOND_SET 0
#endif
#ifndef MULTI_TEXTURE
#define MULTI_TEXTURE 0
#endif

#ifdef SKIN
float4 ProjectionColumns[4] : register(c2);  // clip = view position . column
float4 ViewColumns[4] : register(c6);        // view = world position . column
float4 FogParams : register(c10);            // end / range, -1 / range, density, e
float4 MaterialDiffuse : register(c11);
float4 MaterialSpecular : register(c12);
float4 OutlineWidth : register(c42);
float4 ShadowColumns[12] : register(c44);    // light clip = world position . column, per map
float4 MaterialSources : register(c43);      // diffuse from vertex, specular from vertex
float4 TextureTransform[2] : register(c88);
float4 BoneRows[162] : register(c94);        // world rows, or bone matrices of three rows each

struct ModelVertexInput
{
    float4 position : POSITION0;
#if SKIN >= 1
    float4 bones0 : BLENDINDICES0;
    float4 weights0 : BLENDWEIGHT0;
#endif
#if SKIN == 2
    float4 bones1 : BLENDINDICES1;
    float4 weights1 : BLENDWEIGHT1;
#endif
#if BUMP
    float3 tangent : TANGENT0;
    float3 binormal : BINORMAL0;
#endif
    float3 normal : NORMAL0;
    float4 diffuse : COLOR0;
    float4 specular : COLOR1;
    float4 uv0 : TEXCOORD0;
#if SECOND_SET
    float4 uv1 : TEXCOORD1;
#endif
};

struct ModelVertexOutput
{
    float4 position : POSITION;
    float4 viewPosition : TEXCOORD0;  // w: fog factor
    float4 viewNormal : TEXCOORD1;
    float4 diffuse : COLOR0;
    float4 specular : COLOR1;
    float4 uv : TEXCOORD2;  // zw: the second coordinate set
#if BUMP
    float4 viewTangent : TEXCOORD3;
    float4 viewBinormal : TEXCOORD4;
#endif
#if SHADOW
    float4 shadow0 : TEXCOORD5;  // the world position in each shadow map's light clip space
    float4 shadow1 : TEXCOORD6;
    float4 shadow2 : TEXCOORD7;
#endif
};

// Adds a bone's three rows (its first row number is the vertex's bone index) times the weight.
void AddBone(float bone, float weight, inout float4 row0, inout float4 row1, inout float4 row2)
{
    int at = (int)bone;
    row0 += BoneRows[at] * weight;
    row1 += BoneRows[at + 1] * weight;
    row2 += BoneRows[at + 2] * weight;
}

// Three rows of the local-to-world matrix of this vertex: the world rows, or the blend of the
// bone matrices by the vertex's weights.
void BlendRows(ModelVertexInput input, out float4 row0, out float4 row1, out float4 row2)
{
#if SKIN == 0
    row0 = BoneRows[0];
    row1 = BoneRows[1];
    row2 = BoneRows[2];
#else
    row0 = float4(0.0, 0.0, 0.0, 0.0);
    row1 = row0;
    row2 = row0;
    AddBone(input.bones0.x, input.weights0.x, row0, row1, row2);
    AddBone(input.bones0.y, input.weights0.y, row0, row1, row2);
    AddBone(input.bones0.z, input.weights0.z, row0, row1, row2);
    AddBone(input.bones0.w, input.weights0.w, row0, row1, row2);
#if SKIN == 2
    AddBone(input.bones1.x, input.weights1.x, row0, row1, row2);
    AddBone(input.bones1.y, input.weights1.y, row0, row1, row2);
    AddBone(input.bones1.z, input.weights1.z, row0, row1, row2);
    AddBone(input.bones1.w, input.weights1.w, row0, row1, row2);
#endif
#endif
}

float3 ToWorld(float3 p, float4 row0, float4 row1, float4 row2)
{
    float4 h = float4(p, 1.0);
    return float3(dot(h, row0), dot(h, row1), dot(h, row2));
}

float3 DirectionToWorld(float3 d, float4 row0, float4 row1, float4 row2)
{
    return float3(dot(d, row0.xyz), dot(d, row1.xyz), dot(d, row2.xyz));
}

float3 ToView(float3 p)
{
    float4 h = float4(p, 1.0);
    return float3(dot(h, ViewColumns[0]), dot(h, ViewColumns[1]), dot(h, ViewColumns[2]));
}

float3 DirectionToView(float3 d)
{
    return float3(dot(d, ViewColumns[0].xyz), dot(d, ViewColumns[1].xyz), dot(d, ViewColumns[2].xyz));
}

// A coordinate set through the texture-coordinate transform.
float2 TransformedUv(float4 uv)
{
    float4 t = float4(uv.xy, 1.0, 0.0);
    return float2(dot(t, TextureTransform[0]), dot(t, TextureTransform[1]));
}

// The vertex's world position and normal, the position pushed out along the normal by the
// outline width in the outline pass.
void PlaceVertex(ModelVertexInput input, out float3 world, out float3 worldNormal, out float4 row0, out float4 row1,
                 out float4 row2)
{
    BlendRows(input, row0, row1, row2);
    world = ToWorld(input.position.xyz, row0, row1, row2);
    worldNormal = DirectionToWorld(input.normal, row0, row1, row2);
#if OUTLINE
    float normalLength = length(worldNormal);
    if (normalLength > 0.0)
        world += worldNormal / normalLength * OutlineWidth.x;
#endif
}

ModelVertexOutput VertexMain(ModelVertexInput input)
{
    ModelVertexOutput output;
    float3 world, worldNormal;
    float4 row0, row1, row2;
    PlaceVertex(input, world, worldNormal, row0, row1, row2);
    float3 view = ToView(world);
    float4 h = float4(view, 1.0);
    output.position = float4(dot(h, ProjectionColumns[0]), dot(h, ProjectionColumns[1]),
                             dot(h, ProjectionColumns[2]), dot(h, ProjectionColumns[3]));
    output.viewPosition = float4(view, FogFactor(view.z, FogParams));
    output.viewNormal = float4(DirectionToView(worldNormal), 0.0);
    output.diffuse = MaterialSources.x != 0.0 ? input.diffuse : MaterialDiffuse;
    output.specular = MaterialSources.y != 0.0 ? input.specular : MaterialSpecular;
#if SECOND_SET
    output.uv = float4(TransformedUv(input.uv0), TransformedUv(input.uv1));
#else
    output.uv = float4(TransformedUv(input.uv0), 0.0, 0.0);
#endif
#if BUMP
    output.viewTangent = float4(DirectionToView(DirectionToWorld(input.tangent, row0, row1, row2)), 0.0);
    output.viewBinormal = float4(DirectionToView(DirectionToWorld(input.binormal, row0, row1, row2)), 0.0);
#endif
#if SHADOW
    float4 place = float4(world, 1.0);
    output.shadow0 = float4(dot(place, ShadowColumns[0]), dot(place, ShadowColumns[1]), dot(place, ShadowColumns[2]),
                            dot(place, ShadowColumns[3]));
    output.shadow1 = float4(dot(place, ShadowColumns[4]), dot(place, ShadowColumns[5]), dot(place, ShadowColumns[6]),
                            dot(place, ShadowColumns[7]));
    output.shadow2 = float4(dot(place, ShadowColumns[8]), dot(place, ShadowColumns[9]), dot(place, ShadowColumns[10]),
                            dot(place, ShadowColumns[11]));
#endif
    return output;
}

struct ShadowPassOutput
{
    float4 position : POSITION;
    float4 depth : TEXCOORD0;  // clip z and w
    float4 diffuse : COLOR0;
    float4 uv : TEXCOORD2;
};

ShadowPassOutput ShadowPassVertexMain(ModelVertexInput input)
{
    ShadowPassOutput output;
    float3 world, worldNormal;
    float4 row0, row1, row2;
    PlaceVertex(input, world, worldNormal, row0, row1, row2);
    float4 h = float4(ToView(world), 1.0);
    output.position = float4(dot(h, ProjectionColumns[0]), dot(h, ProjectionColumns[1]),
                             dot(h, ProjectionColumns[2]), dot(h, ProjectionColumns[3]));
    output.depth = float4(output.position.z, output.position.w, 0.0, 0.0);
    output.diffuse = MaterialSources.x != 0.0 ? input.diffuse : MaterialDiffuse;
    output.uv = float4(TransformedUv(input.uv0), 0.0, 0.0);
    return output;
}
#endif

#ifdef SHADOW_PASS
float4 ShadowPassFactor : register(c5);
sampler2D ShadowPassSampler : register(s0);

struct ShadowPassInput
{
    float4 depth : TEXCOORD0;
    float4 diffuse : COLOR0;
    float4 uv : TEXCOORD2;
};

float4 ShadowPassPixelMain(ShadowPassInput input) : COLOR0
{
    float alpha = input.diffuse.a * tex2D(ShadowPassSampler, input.uv.xy).a * ShadowPassFactor.a;
    return float4(input.depth.x / input.depth.y, 0.0, 0.0, alpha);
}
#endif

#ifdef LIGHTS
#ifndef TOON
#define TOON 0
#endif
float4 AmbientEmissive : register(c1);  // global ambient x material ambient + emissive
float4 MaterialPower : register(c4);
float4 FactorColor : register(c5);
float4 FogColor : register(c8);
float4 PremultipliedAlpha : register(c22);
// Six lights of seven rows: view-space position; view-space direction; diffuse; specular; light
// ambient x material ambient; range squared, falloff, attenuation 0, 1; attenuation 2,
// cos(phi / 2), 1 / (cos(theta / 2) - cos(phi / 2)).
float4 LightRows[42] : register(c32);
float4 LightTypes[6] : register(c74);  // x: 0 off, 1 point, 2 spot, 3 directional
// x: diffuse-gradation mode (0 blend by the gradation's alpha, 2 multiply, else none); y: toon:
// specular-gradation mode (0 blend by alpha, 1 add, else none), second toon type: sphere-map mode
// (1 add, 2 multiply, else none; -1 without a sphere map).
float4 ToonModes : register(c80);
#if SHADOW
// Five floats per map from the first: depth bias, second bias, and whether each of the first three
// lights is shadowed by the map.
float4 ShadowParams[4] : register(c18);
sampler2D ShadowMap0 : register(s8);
sampler2D ShadowMap1 : register(s9);
sampler2D ShadowMap2 : register(s10);
#endif

sampler2D DiffuseSampler : register(s0);
sampler2D NormalSampler : register(s1);
sampler2D SpecularMapSampler : register(s2);  // white when the material has no specular map
#if TOON != 0
sampler2D DiffuseGradationSampler : register(s3);
sampler2D SpecularGradationSampler : register(s4);
sampler2D SphereSampler : register(s5);
#endif
#if MULTI_TEXTURE
sampler2D SecondSampler : register(s7);
#endif

struct ModelPixelInput
{
    float4 viewPosition : TEXCOORD0;
    float4 viewNormal : TEXCOORD1;
    float4 diffuse : COLOR0;
    float4 specular : COLOR1;
    float4 uv : TEXCOORD2;
#if BUMP
    float4 viewTangent : TEXCOORD3;
    float4 viewBinormal : TEXCOORD4;
#endif
#if SHADOW
    float4 shadow0 : TEXCOORD5;
    float4 shadow1 : TEXCOORD6;
    float4 shadow2 : TEXCOORD7;
#endif
};

#if SHADOW
// 1 where the point lies in front of the stored depth or outside the map.
float ShadowLit(sampler2D map, float4 coordinates, float bias)
{
    float w = coordinates.w > 0.0 ? coordinates.w : 1.0;
    float3 p = coordinates.xyz / w;
    float2 uv = float2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);
    float stored = tex2Dlod(map, float4(uv, 0.0, 0.0)).r;
    float inside = coordinates.w > 0.0 && uv.x >= 0.0 && uv.y >= 0.0 && uv.x < 1.0 && uv.y < 1.0 ? 1.0 : 0.0;
    float lit = p.z - bias <= stored ? 1.0 : 0.0;
    return 1.0 - inside * (1.0 - lit);
}

// How much of each of the first three lights reaches the point.
float3 ShadowFactors(ModelPixelInput input)
{
    float lit0 = ShadowLit(ShadowMap0, input.shadow0, ShadowParams[0].x);
    float lit1 = ShadowLit(ShadowMap1, input.shadow1, ShadowParams[1].y);
    float lit2 = ShadowLit(ShadowMap2, input.shadow2, ShadowParams[2].z);
    float3 factors = float3(1.0, 1.0, 1.0);
    factors *= 1.0 - float3(ShadowParams[0].z, ShadowParams[0].w, ShadowParams[1].x) * (1.0 - lit0);
    factors *= 1.0 - float3(ShadowParams[1].w, ShadowParams[2].x, ShadowParams[2].y) * (1.0 - lit1);
    factors *= 1.0 - float3(ShadowParams[3].x, ShadowParams[3].y, ShadowParams[3].z) * (1.0 - lit2);
    return factors;
}
#endif

// One light of the device's seven registers: position; direction; diffuse; specular; light
// ambient x material ambient; range squared, falloff, attenuation 0, 1; attenuation 2,
// cos(phi / 2), spot scale. The registers are passed by the caller with fixed register numbers:
// indexing the constants by a computed number costs a comparison per register in shader model 3.0.
LightSource DeviceLight(float type, float4 position, float4 direction, float4 lightDiffuse, float4 lightSpecular,
                        float4 lightAmbient, float4 rangeFalloff, float4 attenuation2Spot)
{
    LightSource light;
    light.type = type;
    light.position = position.xyz;
    light.rangeSquared = rangeFalloff.x;
    light.direction = direction.xyz;
    light.falloff = rangeFalloff.y;
    light.diffuse = lightDiffuse.rgb;
    light.cosHalfPhi = attenuation2Spot.y;
    light.specular = lightSpecular.rgb;
    light.spotScale = attenuation2Spot.z;
    light.ambient = lightAmbient.rgb;
    light.attenuation = float3(rangeFalloff.z, rangeFalloff.w, attenuation2Spot.x);
    return light;
}

#if MULTI_TEXTURE
// The textured colour with the second diffuse texture over it, as the fixed-function stage
// combines them (its result clamped); the alpha stays.
float3 OverSecondTexture(float3 colour, float4 uv)
{
    float4 second = tex2D(SecondSampler, uv.zw);
#if MULTI_TEXTURE == 2
    return saturate(colour + second.rgb);
#elif MULTI_TEXTURE == 3
    return colour * second.rgb;
#elif MULTI_TEXTURE == 4
    return saturate(colour * second.rgb * 2.0);
#else
    return lerp(colour, second.rgb, second.a);
#endif
}
#endif

#define ADD_LIGHT(i, shadow)                                                                                  \
    AddModelLightTerms(LightTermsAt(DeviceLight(LightTypes[i].x, LightRows[i * 7], LightRows[i * 7 + 1],             \
                                                LightRows[i * 7 + 2], LightRows[i * 7 + 3], LightRows[i * 7 + 4],    \
                                                LightRows[i * 7 + 5], LightRows[i * 7 + 6]),                         \
                                    p, n, eye, MaterialPower.x, shadow),                                              \
                       ambient, diffuseSum, specularSum, intensity)

float4 PixelMain(ModelPixelInput input) : COLOR0
{
    float4 colour;
    float4 diffuse = input.diffuse;
#if LIGHTS == 0
    colour = diffuse;
#else
    float3 n = normalize(input.viewNormal.xyz);
#if BUMP
    float3 mapped = tex2D(NormalSampler, input.uv.xy).xyz * 2.0 - 1.0;
    n = normalize(input.viewTangent.xyz * mapped.x + input.viewBinormal.xyz * mapped.y + n * mapped.z);
#endif
    float3 p = input.viewPosition.xyz;
    float3 eye = normalize(-p);
    float3 ambient = float3(0.0, 0.0, 0.0);
    float3 diffuseSum = ambient;
    float3 specularSum = ambient;
    float intensity = 0.0;
#if SHADOW
    float3 shadows = ShadowFactors(input);
#else
    float3 shadows = float3(1.0, 1.0, 1.0);
#endif
#if LIGHTS > 1
    ADD_LIGHT(0, shadows.x);
#endif
#if LIGHTS > 2
    ADD_LIGHT(1, shadows.y);
#endif
#if LIGHTS > 3
    ADD_LIGHT(2, shadows.z);
#endif
#if LIGHTS > 4
    ADD_LIGHT(3, 1.0);
#endif
#if LIGHTS > 5
    ADD_LIGHT(4, 1.0);
#endif
#if LIGHTS > 6
    ADD_LIGHT(5, 1.0);
#endif
#if SPECULAR
    specularSum *= tex2D(SpecularMapSampler, input.uv.xy).rgb;
#endif
    float4 texel = tex2D(DiffuseSampler, input.uv.xy);
#if TOON == 1
    // Lit by the hue of the light only; the gradation at the largest lit component shades it.
    colour = float4(diffuse.rgb * ToMaxOne(diffuseSum), diffuse.a) * texel;
    float lit = Largest(AmbientEmissive.rgb + ambient + diffuseSum);
    colour.rgb = ApplyGradation(colour.rgb, tex2D(DiffuseGradationSampler, float2(lit, lit)), ToonModes.x);
#if SPECULAR
    float shine = Largest(specularSum);
    float4 gradation = tex2D(SpecularGradationSampler, float2(shine, shine));
    float3 highlight = gradation.rgb * input.specular.rgb * ToMaxOne(specularSum);
    if (ToonModes.y == 0.0)
        colour.rgb = lerp(colour.rgb, highlight, gradation.a);
    else if (ToonModes.y == 1.0)
        colour.rgb = saturate(colour.rgb + highlight);
#endif
#elif TOON == 2
    // The lights' colours without their angles; the gradation at the summed intensity shades it.
    colour = float4(saturate(diffuse.rgb * diffuseSum + AmbientEmissive.rgb + ambient), diffuse.a) * texel;
    float4 gradation = tex2D(DiffuseGradationSampler, float2(intensity, intensity));
    float3 sphere = tex2D(SphereSampler, float2(n.x * 0.5 + 0.5, 0.5 - n.y * 0.5)).rgb;
    colour.rgb = ApplyGradation(colour.rgb, gradation, ToonModes.x);
    if (ToonModes.y == 1.0)
        colour.rgb = saturate(colour.rgb + sphere);
    else if (ToonModes.y == 2.0)
        colour.rgb *= sphere;
#if SPECULAR
    colour.rgb = saturate(colour.rgb + specularSum * input.specular.rgb);
#endif
#else
    colour.rgb = saturate(AmbientEmissive.rgb + ambient + diffuseSum * diffuse.rgb);
    colour.a = diffuse.a;
    colour *= texel;
#if MULTI_TEXTURE
    colour.rgb = OverSecondTexture(colour.rgb, input.uv);
#endif
#if SPECULAR
    colour.rgb = saturate(colour.rgb + specularSum * input.specular.rgb);
#endif
#endif
#endif
#if LIGHTS == 0
    colour *= tex2D(DiffuseSampler, input.uv.xy);
#if MULTI_TEXTURE
    colour.rgb = OverSecondTexture(colour.rgb, input.uv);
#endif
#endif
    colour.rgb = lerp(FogColor.rgb, colour.rgb, input.viewPosition.w);
    colour.a *= FactorColor.a;
    if (PremultipliedAlpha.x != 0.0)
        colour.rgb *= colour.a;
    return colour;
}
#endif
