// The Direct3D 11 model shaders: model vertices (rigid, four-bone and eight-bone skinned, with or
// without tangent data for a normal map) lit per pixel by the backend's lights and material.
//   Vertex shader macros: SKIN 0 rigid, 1 four-bone, 2 eight-bone; BUMP 0/1; OUTLINE 0/1 (the
//   position pushed out along the normal by the outline width); FOG_MODE 0 none, 1 exp, 2 exp2,
//   3 linear.
//   Pixel shader macros: BUMP 0/1; LIGHTS 0 unlit, 1 + n lit by the first n device lights (0-6);
//   OUTLINE 0/1 (the material colour only); ALPHA_VARIANT 0 (alpha above the reference) or 1 (the
//   comparison function of the pixel parameters); TOON 0 plain, 1 toon, 2 second toon type.
//   Both: SHADOW 0/1 (the shadow maps of the draw state darken the first three lights).
//   Lighting per vertex: PER_VERTEX 1 in both stages; the vertex shader takes VERTEX_LIGHTS 0
//   unlit or 1 + n lit by the first n device lights (0-3) and hands each of the first three
//   lights' terms on separately, so that the pixel shader (LIGHTS 0 unlit or 1 lit) shadows them
//   and combines them by the material kind as the per-pixel shaders do. No normal map is read.
//   Shadow-map pass: SHADOW_PASS 1; the vertex shader (SKIN, OUTLINE) hands on the clip depth,
//   the pixel shader (ALPHA_VARIANT) alpha-tests the texel alpha x diffuse alpha and writes the
//   depth into red, as the 3D shadow-map pass does.
// The modes of a material (gradation and sphere-map modes, the blend of a second diffuse texture)
// come with the draw in ModelOptions, so that one shader serves every mode of its material kind.
// Lighting follows the fixed-function rules (RvLightMath.hlsli): per light, attenuation and spot
// factor times (light ambient x material ambient + light diffuse x diffuse x N.L + light specular x
// material specular x (N.H)^power); plus global ambient x material ambient + emissive; the alpha is
// the diffuse alpha.
#include "RvBlendMath.hlsli"
#include "RvLightMath.hlsli"

#ifndef PER_VERTEX
#define PER_VERTEX 0
#endif
#ifndef SHADOW
#define SHADOW 0
#endif

cbuffer Common : register(b0)
{
    // Six lights of seven rows: type (int in x); view-space position, range squared; view-space
    // direction, falloff; diffuse, cos(phi / 2); specular, 1 / (cos(theta / 2) - cos(phi / 2));
    // light ambient x material ambient; attenuation 0, 1, 2.
    float4 LightRows[42];
    float4 MaterialDiffuse;
    float4 MaterialSpecular;
    float4 AmbientEmissive;
    float4 MaterialPower;
    float4 FogParams;   // end / range, -1 / range, density, e
    float4 FogColor;
};

cbuffer Transform : register(b1)
{
    float4 ViewportMatrix[4];
    float4 ProjectionMatrix[4];
    float4 ViewMatrix[3];
    float4 WorldMatrix[3];
    float4 OutlineWidth;
    float4 MaterialSources;  // diffuse from vertex, specular from vertex, specular on
};

cbuffer ShadowAndTextureTransform : register(b2)
{
    float4 ShadowTransform[12];
    float4 TextureTransform[2];
};

cbuffer Skinning : register(b3)
{
    float4 BoneRows[162];  // 54 matrices of three rows; vertex bone indices are row numbers
};

cbuffer PixelParameters : register(b1)
{
    float4 FactorColor;
    float PremultipliedAlpha;
    float AlphaReference;
    float2 PixelParametersUnused;
    int AlphaFunction;
};

cbuffer ModelPixelOptions : register(b3)
{
    // x: diffuse-gradation mode; y: specular-gradation mode (toon), sphere-map mode (second toon
    // type, -1 without a sphere map); z: blend of a plain material's second diffuse texture (0-3),
    // -1 without one.
    float4 ModelOptions;
};

Texture2D DiffuseTexture : register(t0);
Texture2D NormalTexture : register(t1);
Texture2D SpecularMap : register(t2);
Texture2D DiffuseGradation : register(t3);
Texture2D SpecularGradation : register(t4);
Texture2D SphereTexture : register(t5);
Texture2D SecondTexture : register(t7);
SamplerState DiffuseSampler : register(s0);
SamplerState NormalSampler : register(s1);
SamplerState SpecularMapSampler : register(s2);
SamplerState DiffuseGradationSampler : register(s3);
SamplerState SpecularGradationSampler : register(s4);
SamplerState SphereSampler : register(s5);
SamplerState SecondSampler : register(s7);

// Separate members rather than arrays: arrays in these structs do not interpolate everywhere.
struct ModelPixelInput
{
    float4 position : SV_Position;
    float4 viewPosition : TEXCOORD0;  // w: fog factor
    float4 viewNormal : TEXCOORD1;    // w: specular on
    float4 diffuse : COLOR0;
    float4 specular : COLOR1;
    float4 uv : TEXCOORD2;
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

// Lighting per vertex: the terms of the first three lights one by one (diffuse x N.L x
// attenuation with N.L x attenuation in w; specular with one ambient component in w), the lights'
// colours summed for the second toon type, the fog factor and the view normal for sphere maps.
struct VertexLitPixelInput
{
    float4 position : SV_Position;
    float4 fogNormal : TEXCOORD0;  // fog factor, view normal x and y
    float4 light0 : TEXCOORD1;
    float4 uv : TEXCOORD2;
    float4 light1 : TEXCOORD3;
    float4 light2 : TEXCOORD4;
#if SHADOW
    float4 shadow0 : TEXCOORD5;
    float4 shadow1 : TEXCOORD6;
    float4 shadow2 : TEXCOORD7;
#endif
    float4 shine0 : TEXCOORD8;
    float4 shine1 : TEXCOORD9;
    float4 shine2 : TEXCOORD10;
    float4 plain : TEXCOORD11;
    float4 diffuse : COLOR0;
    float4 specular : COLOR1;      // w: specular on
};

// Shadow-map pass: clip z and w, the diffuse alpha and the texture coordinates.
struct ShadowPassPixelInput
{
    float4 position : SV_Position;
    float4 depthAlpha : TEXCOORD0;  // clip z, clip w, diffuse alpha
    float4 uv : TEXCOORD1;
};

cbuffer ShadowParameters : register(b2)
{
    // Per shadow-map slot (two rows): bias, second bias, whether each of the first three lights is
    // shadowed, then the map's width and height.
    float4 ShadowParams[6];
};

Texture2D<float> ShadowMap0 : register(t8);
Texture2D<float> ShadowMap1 : register(t9);
Texture2D<float> ShadowMap2 : register(t10);

float4 LightRow(int light, int row)
{
    return LightRows[light * 7 + row];
}

// One light's terms at a view-space point (RvLightMath.hlsli).
LightTerms LightTermsOf(int light, float3 p, float3 n, float3 eye, float shadow)
{
    LightSource source = LightFromD3D11Rows((float)asint(LightRow(light, 0).x), LightRow(light, 1), LightRow(light, 2),
                                            LightRow(light, 3), LightRow(light, 4), LightRow(light, 5), LightRow(light, 6));
    return LightTermsAt(source, p, n, eye, MaterialPower.x, shadow);
}

#ifdef SKIN
struct ModelVertexInput
{
    float3 position : POSITION0;
    float3 normal : NORMAL0;
    float4 diffuse : COLOR0;
    float4 specular : COLOR1;
    float4 uv0 : TEXCOORD0;
    float4 uv1 : TEXCOORD1;
#if BUMP
    float3 tangent : TANGENT0;
    float3 binormal : BINORMAL0;
#endif
#if SKIN >= 1
    uint4 bones0 : BLENDINDICES0;
    float4 weights0 : BLENDWEIGHT0;
#endif
#if SKIN == 2
    uint4 bones1 : BLENDINDICES1;
    float4 weights1 : BLENDWEIGHT1;
#endif
};

// Adds a bone's three rows (its first row number is the vertex's bone index) times the weight.
void AddBone(uint bone, float weight, inout float4 row0, inout float4 row1, inout float4 row2)
{
    row0 += BoneRows[bone] * weight;
    row1 += BoneRows[bone + 1] * weight;
    row2 += BoneRows[bone + 2] * weight;
}

// Three rows of the local-to-world matrix of this vertex: the world matrix, or the blend of the
// bone matrices by the vertex's weights.
void BlendRows(ModelVertexInput input, out float4 row0, out float4 row1, out float4 row2)
{
#if SKIN == 0
    row0 = WorldMatrix[0];
    row1 = WorldMatrix[1];
    row2 = WorldMatrix[2];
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
    return float3(dot(h, ViewMatrix[0]), dot(h, ViewMatrix[1]), dot(h, ViewMatrix[2]));
}

float3 DirectionToView(float3 d)
{
    return float3(dot(d, ViewMatrix[0].xyz), dot(d, ViewMatrix[1].xyz), dot(d, ViewMatrix[2].xyz));
}

float4 ClipPosition(float3 view)
{
    float4 h = float4(view, 1.0);
    return float4(dot(h, ProjectionMatrix[0]), dot(h, ProjectionMatrix[1]), dot(h, ProjectionMatrix[2]),
                  dot(h, ProjectionMatrix[3]));
}

float4 ShadowCoordinates(float3 world, int slot)
{
    float4 place = float4(world, 1.0);
    return float4(dot(place, ShadowTransform[slot * 4]), dot(place, ShadowTransform[slot * 4 + 1]),
                  dot(place, ShadowTransform[slot * 4 + 2]), dot(place, ShadowTransform[slot * 4 + 3]));
}

// The vertex's world position and normal, the position pushed out along the normal by the
// outline width in the outline pass.
void PlaceVertex(ModelVertexInput input, out float3 world, out float3 worldNormal, out float4 row0, out float4 row1,
                 out float4 row2)
{
    BlendRows(input, row0, row1, row2);
    world = ToWorld(input.position, row0, row1, row2);
    worldNormal = DirectionToWorld(input.normal, row0, row1, row2);
#if OUTLINE
    float normalLength = length(worldNormal);
    if (normalLength > 0.0)
        world += worldNormal / normalLength * OutlineWidth.x;
#endif
}

// A coordinate set through the texture-coordinate transform.
float2 TransformedUv(float4 uv)
{
    float4 t = float4(uv.xy, 1.0, 0.0);
    return float2(dot(t, TextureTransform[0]), dot(t, TextureTransform[1]));
}

// Both coordinate sets through the transform; the second one is read by a second diffuse texture.
float4 UvOf(ModelVertexInput input)
{
    return float4(TransformedUv(input.uv0), TransformedUv(input.uv1));
}

float4 DiffuseOf(ModelVertexInput input)
{
    return MaterialSources.x != 0.0 ? input.diffuse : MaterialDiffuse;
}

#if SHADOW_PASS
ShadowPassPixelInput ShadowVertexMain(ModelVertexInput input)
{
    ShadowPassPixelInput output;
    float3 world, worldNormal;
    float4 row0, row1, row2;
    PlaceVertex(input, world, worldNormal, row0, row1, row2);
    output.position = ClipPosition(ToView(world));
    output.depthAlpha = float4(output.position.zw, DiffuseOf(input).a, 0.0);
    output.uv = UvOf(input);
    return output;
}
#elif PER_VERTEX
// Hands one light's terms on to the pixel shader: diffuse with N.L in w, and specular; its ambient
// and plain colour go into the sums.
void HandOnLight(int light, float3 view, float3 n, float3 eye, inout float3 ambient, inout float4 plain, out float4 lit,
                 out float4 shine)
{
    LightTerms terms = LightTermsOf(light, view, n, eye, 1.0);  // the pixel shader shadows them
    lit = float4(terms.diffuse, terms.intensity);
    shine = float4(terms.specular, 0.0);
    ambient += terms.ambient;
    plain.rgb += terms.plain;
}

VertexLitPixelInput VertexMain(ModelVertexInput input)
{
    VertexLitPixelInput output;
    float3 world, worldNormal;
    float4 row0, row1, row2;
    PlaceVertex(input, world, worldNormal, row0, row1, row2);
    float3 view = ToView(world);
    output.position = ClipPosition(view);
    float3 n = DirectionToView(worldNormal);
    float normalLength = length(n);
    n = normalLength > 0.0 ? n / normalLength : float3(0.0, 0.0, -1.0);
    float3 eye = normalize(-view);
    output.fogNormal = float4(FogFactor(view.z, FogParams), n.xy, 0.0);
    output.diffuse = DiffuseOf(input);
    output.specular = float4((MaterialSources.y != 0.0 ? input.specular : MaterialSpecular).rgb, MaterialSources.z);
    output.uv = UvOf(input);
    float4 none = float4(0.0, 0.0, 0.0, 0.0);
    output.light0 = none;
    output.light1 = none;
    output.light2 = none;
    output.shine0 = none;
    output.shine1 = none;
    output.shine2 = none;
    output.plain = none;
    float3 ambient = none.rgb;
#if VERTEX_LIGHTS >= 2
    HandOnLight(0, view, n, eye, ambient, output.plain, output.light0, output.shine0);
#endif
#if VERTEX_LIGHTS >= 3
    HandOnLight(1, view, n, eye, ambient, output.plain, output.light1, output.shine1);
#endif
#if VERTEX_LIGHTS >= 4
    HandOnLight(2, view, n, eye, ambient, output.plain, output.light2, output.shine2);
#endif
    output.shine0.w = ambient.r;
    output.shine1.w = ambient.g;
    output.shine2.w = ambient.b;
#if SHADOW
    output.shadow0 = ShadowCoordinates(world, 0);
    output.shadow1 = ShadowCoordinates(world, 1);
    output.shadow2 = ShadowCoordinates(world, 2);
#endif
    return output;
}
#else
ModelPixelInput VertexMain(ModelVertexInput input)
{
    ModelPixelInput output;
    float3 world, worldNormal;
    float4 row0, row1, row2;
    PlaceVertex(input, world, worldNormal, row0, row1, row2);
    float3 view = ToView(world);
    output.position = ClipPosition(view);
    output.viewPosition = float4(view, FogFactor(view.z, FogParams));
    output.viewNormal = float4(DirectionToView(worldNormal), MaterialSources.z);
    output.diffuse = DiffuseOf(input);
    output.specular = MaterialSources.y != 0.0 ? input.specular : MaterialSpecular;
    output.uv = UvOf(input);
#if BUMP
    output.viewTangent = float4(DirectionToView(DirectionToWorld(input.tangent, row0, row1, row2)), 0.0);
    output.viewBinormal = float4(DirectionToView(DirectionToWorld(input.binormal, row0, row1, row2)), 0.0);
#endif
#if SHADOW
    output.shadow0 = ShadowCoordinates(world, 0);
    output.shadow1 = ShadowCoordinates(world, 1);
    output.shadow2 = ShadowCoordinates(world, 2);
#endif
    return output;
}
#endif
#endif

#if SHADOW_PASS && defined(ALPHA_VARIANT)
float4 ShadowPixelMain(ShadowPassPixelInput input) : SV_Target
{
    float alpha = DiffuseTexture.Sample(DiffuseSampler, input.uv.xy).a * input.depthAlpha.z;
#if ALPHA_VARIANT
    if (AlphaTestPasses(alpha, AlphaReference, (float)AlphaFunction) == 0.0)
        discard;
#else
    if (AlphaAbove(alpha, AlphaReference) == 0.0)
        discard;
#endif
    return float4(input.depthAlpha.x / input.depthAlpha.y, 0.0, 0.0, 1.0);
}
#endif

#ifdef LIGHTS
#if PER_VERTEX
#define PIXEL_INPUT VertexLitPixelInput
#else
#define PIXEL_INPUT ModelPixelInput
#endif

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
float3 ShadowFactors(PIXEL_INPUT input)
{
    float3 factors = float3(1.0, 1.0, 1.0);
#if SHADOW
    float lit0 = ShadowLit(ShadowMap0.Load(ShadowTexel(input.shadow0, ShadowParams[1].yz)), input.shadow0, ShadowParams[0].x);
    float lit1 = ShadowLit(ShadowMap1.Load(ShadowTexel(input.shadow1, ShadowParams[3].yz)), input.shadow1, ShadowParams[2].x);
    float lit2 = ShadowLit(ShadowMap2.Load(ShadowTexel(input.shadow2, ShadowParams[5].yz)), input.shadow2, ShadowParams[4].x);
    factors *= 1.0 - float3(ShadowParams[0].z, ShadowParams[0].w, ShadowParams[1].x) * (1.0 - lit0);
    factors *= 1.0 - float3(ShadowParams[2].z, ShadowParams[2].w, ShadowParams[3].x) * (1.0 - lit1);
    factors *= 1.0 - float3(ShadowParams[4].z, ShadowParams[4].w, ShadowParams[5].x) * (1.0 - lit2);
#endif
    return factors;
}

float4 Texel(float2 uv)
{
    return DiffuseTexture.Sample(DiffuseSampler, uv);
}

// The textured colour with a plain material's second diffuse texture over it, as the
// fixed-function stage puts it: by the texture's alpha, added, multiplied or multiplied x 2 (the
// result clamped); the alpha stays. The options hold -1 without a second texture.
float4 OverSecondTexture(float4 colour, float4 uv)
{
    float kind = ModelOptions.z;
    if (kind < 0.0)
        return colour;
    float4 second = SecondTexture.Sample(SecondSampler, uv.zw);
    float3 rgb = kind == 1.0 ? colour.rgb + second.rgb
               : kind == 2.0 ? colour.rgb * second.rgb
               : kind == 3.0 ? colour.rgb * second.rgb * 2.0
                             : lerp(colour.rgb, second.rgb, second.a);
    return float4(saturate(rgb), colour.a);
}

float4 PixelMain(PIXEL_INPUT input) : SV_Target
{
    float4 colour;
#if PER_VERTEX
    float fog = input.fogNormal.x;
    float specularOn = input.specular.w;
    float2 sphereNormal = input.fogNormal.yz;
#else
    float fog = input.viewPosition.w;
    float specularOn = input.viewNormal.w;
#endif
#if OUTLINE
    colour = float4(MaterialDiffuse.rgb, 1.0) * Texel(input.uv.xy);
#else
    float4 diffuse = input.diffuse;
#if LIGHTS == 0
    colour = diffuse;
#elif PER_VERTEX
    // The first three lights' terms from the vertices, each shadowed by its own factor.
    float3 shadows = ShadowFactors(input);
    float3 ambient = float3(input.shine0.w, input.shine1.w, input.shine2.w);
#if TOON == 2
    float3 diffuseSum = input.plain.rgb;
#else
    float3 diffuseSum = input.light0.rgb * shadows.x + input.light1.rgb * shadows.y + input.light2.rgb * shadows.z;
#endif
    float3 specularSum = input.shine0.rgb * shadows.x + input.shine1.rgb * shadows.y + input.shine2.rgb * shadows.z;
    float intensity = dot(float3(input.light0.w, input.light1.w, input.light2.w), shadows);
    specularSum *= SpecularMap.Sample(SpecularMapSampler, input.uv.xy).rgb;
#else
    float3 n = normalize(input.viewNormal.xyz);
#if BUMP
    float3 mapped = NormalTexture.Sample(NormalSampler, input.uv.xy).xyz * 2.0 - 1.0;
    n = normalize(input.viewTangent.xyz * mapped.x + input.viewBinormal.xyz * mapped.y + n * mapped.z);
#endif
    float2 sphereNormal = n.xy;
    float3 p = input.viewPosition.xyz;
    float3 eye = normalize(-p);
    float3 ambient = float3(0.0, 0.0, 0.0);
    float3 diffuseSum = ambient;
    float3 specularSum = ambient;
    float intensity = 0.0;
    float3 shadows = ShadowFactors(input);
    [loop] for (int light = 0; light < LIGHTS - 1; light++)
    {
        float shadow = light == 0 ? shadows.x : light == 1 ? shadows.y : light == 2 ? shadows.z : 1.0;
        AddModelLightTerms(LightTermsOf(light, p, n, eye, shadow), ambient, diffuseSum, specularSum, intensity);
    }
    specularSum *= SpecularMap.Sample(SpecularMapSampler, input.uv.xy).rgb;
#endif
#if LIGHTS != 0
#if TOON == 1
    // Lit by the hue of the light only; the gradation at the largest lit component shades it.
    colour = float4(diffuse.rgb * ToMaxOne(diffuseSum), diffuse.a) * Texel(input.uv.xy);
    float lit = Largest(AmbientEmissive.rgb + ambient + diffuseSum);
    colour.rgb = ApplyGradation(colour.rgb, DiffuseGradation.Sample(DiffuseGradationSampler, float2(lit, lit)), ModelOptions.x);
    if (specularOn != 0.0)
    {
        float shine = Largest(specularSum);
        float4 gradation = SpecularGradation.Sample(SpecularGradationSampler, float2(shine, shine));
        float3 highlight = gradation.rgb * input.specular.rgb * ToMaxOne(specularSum);
        if (ModelOptions.y == 0.0)
            colour.rgb = lerp(colour.rgb, highlight, gradation.a);
        else if (ModelOptions.y == 1.0)
            colour.rgb = saturate(colour.rgb + highlight);
    }
#elif TOON == 2
    // The lights' colours without their angles; the gradation at the summed intensity shades it.
    colour = float4(saturate(diffuse.rgb * diffuseSum + AmbientEmissive.rgb + ambient), diffuse.a) * Texel(input.uv.xy);
    colour.rgb = ApplyGradation(colour.rgb, DiffuseGradation.Sample(DiffuseGradationSampler, float2(intensity, intensity)),
                                ModelOptions.x);
    if (ModelOptions.y == 1.0 || ModelOptions.y == 2.0)
    {
        float2 sphereUv = float2(sphereNormal.x * 0.5 + 0.5, 0.5 - sphereNormal.y * 0.5);
        float3 sphere = SphereTexture.Sample(SphereSampler, sphereUv).rgb;
        colour.rgb = ModelOptions.y == 1.0 ? saturate(colour.rgb + sphere) : colour.rgb * sphere;
    }
    if (specularOn != 0.0)
        colour.rgb = saturate(colour.rgb + specularSum * input.specular.rgb);
#else
    colour.rgb = saturate(AmbientEmissive.rgb + ambient + diffuseSum * diffuse.rgb);
    colour.a = diffuse.a;
    colour = OverSecondTexture(colour * Texel(input.uv.xy), input.uv);
    if (specularOn != 0.0)
        colour.rgb = saturate(colour.rgb + specularSum * input.specular.rgb);
#endif
#endif
#if LIGHTS == 0
    colour = OverSecondTexture(colour * Texel(input.uv.xy), input.uv);
#endif
#endif
    colour.rgb = lerp(FogColor.rgb, colour.rgb, fog);
    colour.a *= FactorColor.a;
#if ALPHA_VARIANT
    if (AlphaTestPasses(colour.a, AlphaReference, (float)AlphaFunction) == 0.0)
        discard;
#else
    if (AlphaAbove(colour.a, AlphaReference) == 0.0)
        discard;
#endif
    if (PremultipliedAlpha != 0.0)
        colour.rgb *= colour.a;
    return colour;
}
#endif
