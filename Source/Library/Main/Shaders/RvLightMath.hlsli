// The lighting arithmetic of the 3D and model shaders of both devices, after the fixed-function
// rules in view space: per light, attenuation and spot factor times (light ambient x material
// ambient + light diffuse x N.L + light specular x (N.H)^power with a local viewer); fog by the
// depth. Each shader reads its own constants into a LightSource, the Direct3D 11 ones with
// LightFromD3D11Rows. The models' combining by material kind (toon gradations, the second toon type
// taking the lights' colours whatever their angle) is here too, so that both devices agree.

// One light in view space.
struct LightSource
{
    float type;           // 0 none, 1 point, 2 spot, 3 directional
    float3 position;
    float rangeSquared;
    float3 direction;
    float falloff;
    float3 diffuse;
    float cosHalfPhi;
    float3 specular;
    float spotScale;      // 1 / (cos(theta / 2) - cos(phi / 2)); huge for a cone without a soft edge
    float3 ambient;       // light ambient x material ambient
    float3 attenuation;   // constant, linear, squared
};

// One light's terms at a point, each times the attenuation and spot factor: its ambient; where
// N.L is positive, its diffuse x N.L, N.L itself (intensity) and its specular x (N.H)^power, these
// three also times the light's shadow factor; and its plain diffuse colour. All zero for a light
// of type 0.
struct LightTerms
{
    float3 ambient;
    float3 diffuse;
    float intensity;
    float3 specular;
    float3 plain;
};

// The Direct3D 11 backend's seven light rows: type; position, range squared; direction, falloff;
// diffuse, cos(phi / 2); specular, 1 / (cos(theta / 2) - cos(phi / 2)); light ambient x material
// ambient; attenuation 0, 1, 2. The type comes separately (a shader may know it when compiled).
LightSource LightFromD3D11Rows(float type, float4 place, float4 aim, float4 diffuse, float4 specular, float4 ambient,
                               float4 attenuation)
{
    LightSource light;
    light.type = type;
    light.position = place.xyz;
    light.rangeSquared = place.w;
    light.direction = aim.xyz;
    light.falloff = aim.w;
    light.diffuse = diffuse.rgb;
    light.cosHalfPhi = diffuse.w;
    light.specular = specular.rgb;
    light.spotScale = specular.w;
    light.ambient = ambient.rgb;
    light.attenuation = attenuation.xyz;
    return light;
}

// p: the view-space point; n: its unit normal; eye: the unit vector from the point to the eye;
// shadow: how much of the light reaches the point.
LightTerms LightTermsAt(LightSource light, float3 p, float3 n, float3 eye, float power, float shadow)
{
    LightTerms terms;
    float3 toLight;
    float factor = 1.0;
    if (light.type > 2.5)
    {
        toLight = -normalize(light.direction);
    }
    else
    {
        float3 v = light.position - p;
        float distanceSquared = dot(v, v);
        float d = sqrt(distanceSquared);
        toLight = d > 0.0 ? v / d : float3(0.0, 0.0, 1.0);
        factor = distanceSquared > light.rangeSquared
                     ? 0.0
                     : 1.0 / (light.attenuation.x + light.attenuation.y * d + light.attenuation.z * distanceSquared);
        if (light.type > 1.5)
        {
            float rho = dot(-toLight, normalize(light.direction));
            factor *= rho > light.cosHalfPhi ? pow(saturate((rho - light.cosHalfPhi) * light.spotScale), light.falloff) : 0.0;
        }
    }
    if (light.type < 0.5)
        factor = 0.0;
    terms.ambient = light.ambient * factor;
    terms.plain = light.type < 0.5 ? float3(0.0, 0.0, 0.0) : light.diffuse;
    terms.diffuse = float3(0.0, 0.0, 0.0);
    terms.specular = terms.diffuse;
    terms.intensity = 0.0;
    factor *= shadow;
    float nl = dot(n, toLight);
    if (nl > 0.0)
    {
        terms.intensity = nl * factor;
        terms.diffuse = light.diffuse * terms.intensity;
        float3 halfway = normalize(toLight + eye);
        float nh = max(dot(n, halfway), 0.0);
        terms.specular = light.specular * pow(nh, power) * factor;
    }
    return terms;
}

// How much of the colour stays before the fog colour at a view depth (FOG_MODE 0 none, 1 exp,
// 2 exp2, 3 linear); fogParams: end / range, -1 / range, density, e.
float FogFactor(float depth, float4 fogParams)
{
#if FOG_MODE == 1
    return saturate(1.0 / pow(fogParams.w, depth * fogParams.z));
#elif FOG_MODE == 2
    float d = depth * fogParams.z;
    return saturate(1.0 / pow(fogParams.w, d * d));
#elif FOG_MODE == 3
    return saturate(fogParams.x + depth * fogParams.y);
#else
    return 1.0;
#endif
}

// ---------------------------------------------------------------- models

// Adds one light's terms to a model's sums. The second toon type (TOON 2) takes the lights'
// colours whatever their angle.
void AddModelLightTerms(LightTerms terms, inout float3 ambient, inout float3 diffuse, inout float3 specular,
                        inout float intensity)
{
    ambient += terms.ambient;
#if defined(TOON) && TOON == 2
    diffuse += terms.plain;
#else
    diffuse += terms.diffuse;
#endif
    intensity += terms.intensity;
    specular += terms.specular;
}

// A colour scaled so that its largest component is 1; white for black or grey.
float3 ToMaxOne(float3 c)
{
    float high = max(c.r, max(c.g, c.b));
    float low = min(c.r, min(c.g, c.b));
    if (c.r + c.g + c.b < 0.00001 || high - low < 0.00001)
        return float3(1.0, 1.0, 1.0);
    return c / max(high, 0.00001);
}

float Largest(float3 c)
{
    return max(c.r, max(c.g, c.b));
}

// A gradation combined with the colour by its mode: 0 by the gradation's alpha, 2 multiplied.
float3 ApplyGradation(float3 colour, float4 gradation, float mode)
{
    if (mode == 0.0)
        return lerp(colour, gradation.rgb, gradation.a);
    if (mode == 2.0)
        return colour * gradation.rgb;
    return colour;
}
