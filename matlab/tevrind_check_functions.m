function ok = tevrind_check_functions()
%TEVRIND_CHECK_FUNCTIONS  Check that the toolbox's functions compute what they should
%==========================================================================
%
% USAGE:
%  tevrind_check_functions
%  ok = tevrind_check_functions()
%
% DESCRIPTION:
%  Runs every function of the toolbox on cases of the tevrind reference
%  vectors, with a MEX build of this platform (after tevrind_build, say):
%    - the five quenching functions must give the reference's bits exactly
%      (NaN as a class), as they do on every platform and compiler;
%    - the oxygen quantities, which call the C library's exp, log and tan,
%      must come within 3e-14 relative of a 50-digit evaluation.
%  Prints what it checked and, for a failure, the case.  Without an output
%  argument a failure is an error (identifier
%  tevrind:tevrind_check_functions:failed), so that a script stops there.
%
% OUTPUT:
%  ok  =  whether every check passed                           [ logical ]
%
% The cases: from tests/data/vectors.txt and vectors-measuring.txt (results
% rounded to nearest) and tests/data/oxygen_vectors.txt of the tevrind
% sources, each double as the 16 hex digits of its bits; the function's name
% first, the result last.
%==========================================================================

quenching = {
    'calc_tau0_20 4050800000000000 403e000000000000 3f847ae147ae147b 404dffffffffffff'
    'calc_tau0_20 404e000000000000 4034000000000000 405edd2f1a9fbe77 404e000000000000'
    'calc_tau0_20 404e000000000000 405e000000000000 bf847ae147ae147b 7ff0000000000000'
    'calc_tau0_20 4062483974cc1440 4043db734ef606a6 bf71cbacd9606159 4063fea59cd1fb80'
    'calc_tau0_20 4067e4b36c88ba2a 402ee2d674c1a46a bf4b0c7776e23808 4067cdc7510e40aa'
    'calc_tau0_20 4063256c2f10f61e c00c28416a542a5c bf70ea7665ccfb30 4061737be3ac2515'
    'calc_tau0_20 40539a624aaf5a0d 3fec4c1c8443d9b0 bf523d0983093fd4 405331d2375b6b7f'
    'calc_tau0_20 404af40fff39ad25 4037e8e36fae82de bf6664a244503131 404b3e9a3d6f6779'
    'calc_tau0_20 402fb757a05afc6e 4049c0f67b48f665 bf6c87b18b121e14 4031d00bfbe2620b'
    'calc_tau0_20 404d1a2dfbbfc844 404c89a187a28260 bf6ec9c76db79996 4050e82ea7835ea5'
    'calc_pO2 403e000000000000 4034000000000000 404e000000000000 3f947ae147ae147b 3ff0000000000000 3fc999999999999a 0000000000000000 0000000000000000 0000000000000000 0000000000000000 4049000000000002'
    'calc_pO2 403e000000000000 403e000000000000 404e000000000000 3f947ae147ae147b 3ff0000000000000 3fc999999999999a 3f847ae147ae147b 3f847ae147ae147b 0000000000000000 0000000000000000 404b45d1745d1746'
    'calc_pO2 404e800000000000 4034000000000000 404e000000000000 3f947ae147ae147b 3fe999999999999a 3fc999999999999a 0000000000000000 0000000000000000 0000000000000000 0000000000000000 bfef26b1a86cb9e2'
    'calc_pO2 405d595198a9e79e c00ba83dbd13095c 405c31c62f6c86a2 3fe0fccfa1e28832 3fe85f6e03143c5a 3f7f91e962d76067 bf73ea716241e397 bf72a07a70d894ac bf6e96289ef2d9a0 bf373c2d422ee690 3fc182a8f3799650'
    'calc_pO2 40583e80a980ff7b 40237f8fd179269a 40587edb7a798414 3f4de6969e93c55b 3fdd8f4255a577a7 3fe48a55b0734104 3f8c9e1fdb91f1bc 3f4f028f4effcfe0 befcb899029f3700 bf474fd77a030068 3fecac5de1abe296'
    'calc_pO2 4068366a5ab74fa5 401a772873b98108 4067088b176d338f 3fa81835cee0ee0a 3fe0dc57f6a317c0 3fc44e2755a14bba 3f7c80184caa3c75 bf72ee3bfa9202a1 3f5077bbb94c2d98 3f732bab92630bf3 3fdc3bff487de52b'
    'calc_pO2 40603b5cef5546e4 404bd0e3eaa8d1cc 40633676677b7ed2 3f45384fa48fa99c 3fd791414506968e 3fd0ae9d3e80b1a3 3f93cf034b3855bb bf70f9e4eb79e46e 3f6c2fda7b8b03fe 3f5adea7c0153454 40290f3c5a19bf49'
    'calc_pO2 406a7668d36951a2 c00b3a2e169dcb0c 40688bcd136977d6 3fb30d9973a16a16 3fecc198023eda58 3fe227956bd1c0ee 3f856705bc7e3fc6 bf6b7a9c87002888 bf65ef956d7c25dc 3f4982e8db8a5cd0 3f7e4b36e79fbf7e'
    'calc_pO2 404c030e4030beb8 4049ff2d1312c00b 404c8f12f3e7c9da 3febde993a21a1f2 3fdbcbdee61e21a8 3fd00bab5bdaddb8 3f7c8929f17e1b69 bf405d2954fe7770 3f704d6736de0748 bf6c4736364b2d97 3f757f013cac13b7'
    'calc_pO2 4062f22f8731a53d 404565f22a53d8bf 4063407ce79e4827 3f3003ab93e786de 3fed64eae5f565ea 3fd2b0d976a6b27d 3f7706327ccd42e9 bf3f7e50b95ccff0 3f531d276eab9f0c bf654e804f55e6e7 40341e2c0e92ca37'
    'calc_ksv_20 404e000000000000 403e000000000000 4049000000000000 4034000000000000 3ff0000000000000 3fc999999999999a 0000000000000000 0000000000000000 0000000000000000 0000000000000000 3f947ae147ae147b'
    'calc_ksv_20 4049000000000000 4034000000000000 4062c00000000000 4041800000000000 3fe999999999999a 3fb999999999999a 3f847ae147ae147b 0000000000000000 0000000000000000 3f847ae147ae147b 3f85060e05761b90'
    'calc_ksv_20 404e000000000000 404e800000000000 4059000000000000 4034000000000000 3fe999999999999a 3fc999999999999a 0000000000000000 0000000000000000 0000000000000000 0000000000000000 bf2984de8acaf00d'
    'calc_ksv_20 404813ebe862d85c 4049fadd56909a64 3f7f4eeabbffd818 3ff9cd1384092c08 3fee4f5d5cb83e5c 3fdd2516ed329684 3f84aef8b70d6cb0 bf7199683aaad11c bf22cd6546fc5680 3f6fc9fbb16768e6 3f5032b044a02e93'
    'calc_ksv_20 405fec701e5071e9 405ff89c371560a0 3f810b653503f605 40338e6d355339f5 3fe61514d478f0d0 3fdb4ecafc5406c7 bf6e190a84359dd5 bf6c75c52c7bd0e2 bf674d25671ec634 3f11cd10bcd0dc80 3f7eecc1c1ae86f9'
    'calc_ksv_20 4044d49d8f83e68a 40366e36e82ee73d 405265b281d80e2f 402d9cb9dc9568d4 3feb94ca8b9a2b4a 3fc43c2c9b726ea0 3f306b0dfa832d10 3f092ecd00908f80 3f62613804ec95ba 3f535dc1611bd0fc 3f8db837411b3794'
    'calc_ksv_20 40515168b5265396 40414d415a85c147 40723b19bbc1f764 40318190ad371a9b 3fe63ed4d0b5db41 3fe22ae4b4748936 3f94d90e97bdb54d 3f3858402a6cc2f0 3f6b79f9f76cadd0 3f662034b96ffc18 3f71af2774765aeb'
    'calc_ksv_20 402d878e37dde814 40287b9f26285056 409e597248511521 403ff3577d715bf8 3fe1f4512aaca68a 3f6c7e900aaf8734 3f7b5694d4f7378d bf5d78a9e1f8d0a8 bf664209ab0838f6 3f6d9f3485b6dc8a 3f26efdf1546bfb7'
    'calc_ksv_20 4068cb345d7a7461 4066049c02b5823d 4051e373dc2e1cb8 4041df09231fed99 3fe4297019663c0d 3fd1ab1ea513b0d7 3f5807abd80a48ec bf69a9dcb8249ff2 3f6a870ea57a387e bf51a91ff900c4e8 3f5580a2dff5cbb6'
    'calc_ksv_20 406045ab08de7c2e 405ff67c5d1880da 3f6e29d80c19c981 404025f1077d2a84 3fe61d25a0ffa500 3fe25d1a5614235a 3f8c6852bc8eb514 bf57c6c1be624d5a 3f5308f4ab21d2c4 bf5944a58d45530a 3f7857712ddc6be9'
    'calc_ksv_20_measuring 4049000000000000 4034000000000000 4062c00000000000 4041800000000000 3fe999999999999a 3fb999999999999a 3f847ae147ae147b 0000000000000000 0000000000000000 3f847ae147ae147b 3f83b5dcb578b384'
    'calc_ksv_20_measuring 40640f836d62ec97 406416a5af38f391 3fdcc1ff623764fe 40487d3642361e12 3fec799b47ee7746 3fc14af4969ae3b0 bf3a17224cba4650 3f22a5d1f10a4a80 bf664182bfe3c756 bf5353e7ed7c1494 3f7d27e633615aee'
    'calc_tau 4049000000000000 4034000000000000 404e000000000000 3f947ae147ae147b 3ff0000000000000 3fc999999999999a 0000000000000000 0000000000000000 0000000000000000 0000000000000000 403e000000000000'
    'calc_tau 0000000000000000 4034000000000000 404e000000000000 3f947ae147ae147b 3fe999999999999a 3fc999999999999a 0000000000000000 0000000000000000 0000000000000000 0000000000000000 404e000000000000'
    'calc_tau 4059000000000000 4034000000000000 404e000000000000 3f947ae147ae147b 3fe999999999999a 0000000000000000 0000000000000000 0000000000000000 0000000000000000 0000000000000000 403bffffffffffff'
    'calc_tau 3faff4b45b5a5bf6 403e572166fc04a8 4027dcffe2a557ad 3f7c9314b98918d1 3fd40e620c9bab0c 3fe3af605520f32a 3f9943868c17a357 bf73352650d14b82 bf64f324d2acb91f 3f72722755f44ba7 4026b26fe0767510'
    'calc_tau 3fb62afb800b3cc1 4043063309adf717 4063fecc2f804f24 3fa415bc1a049024 3fe54048dfada6c6 3fdf665cfa9d4954 3f9a6d01c4d46c61 bf434016bb6aec28 3f6e808ffe9cb3e6 3f6ae6f1a5fdc10e 4063b27df81b487b'
    'calc_tau 3f8169693b11eb6f 4032a22430f851b6 4066705bae1aa725 3feb550f44628ada 3fe166efa5381580 3f502ec1e4eb7333 bf5f8c27b10e83dc bf624017b01b5365 3f2f232714bbf400 3f5d6c4917634194 40666b49d1974efd'
    'calc_tau 407dafac50321f9c 40440d2b88d24b78 4061a680f438686d 3fb97cdfe4086197 3fe51a271894ce14 3fe04eedca0a2deb 3f8f47e274fe40f4 bf420484030e1d00 3f598f1be1a37a9c 3f7331e984873fad 40056545e090f38b'
    'calc_tau 3fb5dfa71e4dcf80 4041dfce91298f6b 405631941d3f3995 3f64038bec078864 3fedb288288c7f8a 3fc82e48bb0c05aa 3f947a09902c59de bf53eab392b71752 bf6f24eb28494dd9 bf703b304bba1510 4055c3756a3ab53e'
    'calc_tau 40873fa093a6f917 402c2d1444228a7c 40650ed249ac8a78 3fb6b15f2dce06aa 3fe7a682a4cdbea6 3fdb25771ff675a8 3f89a641f71bdbf0 bf68cb5bfb6375a2 3f6965ace07ddb86 3f5e798f82bace38 400e8fbdf8ac49ff'
    'calc_tau 3f832877a1a9a3ca 403c4dbe7976592a 405576a8a7bb7390 3f79ae36b6738e6d 3fe2f78d6b62e98e 3fe43301b10ca9c6 3f93fe7ced061d2c bf63e2f58de6a517 bf6af6f8002c3cea bf4f00de209444c0 40550797b43ba368'
};
oxygen = {
    'calc_O2_sat_from_umolL 3fe3355d29f0afdf 4023537a6620a680 4039811e2e19337c 40a2f89d4a380499 4083e75b77ec0269 3fdc46c07d982f68'
    'calc_O2_sat_from_umolL 4057c1a59851e19d 4049000000000000 0000000000000000 40b7700000000000 408bb1d3e41baaa0 40606d49486adbfd'
    'calc_O2_sat_from_umolL 40407e345501c4ae 40252bc1dee75614 4032bffaf0469161 400a65d0428582b0 4088f10671976551 402b38be5df62f94'
    'calc_O2_sat 408723e4a418687c 4030c032bf0f929b 4038f22bc2038894 4080260c50bad85d 40862f8a61594100'
    'calc_O2_sat 3ffe491d1ddc1584 403326e62dca26cc 404421f2065b81da 408c8a3dcc2b0afd 3ff03783894c64b0'
    'calc_O2_sat 3fedadc5b34eec4a 40436b8f92db7f40 4042d0a87085da7c 4088096a6e1f8bca 3fe4347a985568e7'
    'calc_O2_umolL 400fb2e6ec405cf5 bfffb19239152fa2 40342342fb51e540 40a350deb81c83bb 40163aa4b5b321b0'
    'calc_O2_umolL 404f13bb77db3e44 403a5cab4a662ac4 4016913e44d1ec1a 4096152007f058a2 404ee43ac9194e76'
    'calc_O2_umolL 406230c46df8f562 402477aac1d97bfc 403979e85ba4cf74 40ad20cab5ad451e 405f5591aeda0544'
    'calc_O2sol 4038438f073fea58 4044b8a2393106b8 4069cfe984e2ee92'
    'calc_O2sol 403f35c3864c2082 4021053fe37ce317 406b9cc007628c85'
    'calc_O2sol 4041eba2bfdecdf6 403c9e8671db2ae0 4067037eef482fe7'
    'calc_pH2O 4023b70da3dc3b2d 401f4f35c70ecba6 402832183eb7d73e'
    'calc_pH2O 4038fd3cd2ffe00c 4038b7dbee853a71 403f3732ba82f8ce'
    'calc_pH2O 402ec2964b7ed00a 40236d2fdb98f8ca 40315d82eba42201'
    'calc_pO2_from_sat 400d9b1ac263b50d 4030ff91a28e52aa 403d0d3a7850e672 409113f74d3a62c6 4020a63ee1f1bea6'
    'calc_pO2_from_sat 40084d49b71a5e5c 4018bc949a32a736 400b3203331a750b 40834f6491b2600d 400ef92c4e827e78'
    'calc_pO2_from_sat 3fe7b28fe288f752 403a961cdc3f35e3 4006cab0b28a7fa2 408d0a224e5f9019 3ff6337ad81e02de'
    'calc_pO2_from_umolL 400fa6148aefd0e5 4041614338b37fe5 402df321037ab031 40b4f0c9a179edeb 401ea36811577525'
    'calc_pO2_from_umolL 405343329dabe539 4034e3dbc8fb3be9 403ffa0a9e46d545 40937dd71c97bdf6 405443f4b613d8a0'
    'calc_pO2_from_umolL 400dcf361a2509ca 40374a657250710b 404067c3fcd88945 40a2aa89c267f96a 4012f358130a2938'
    'calc_tau_from_phase 405551be54158e1e 409592001494f367 3f56dd17a25073a0'
    'calc_tau_from_phase 40561e133176edfb 40ab99c6ad2eece5 3f5ba1d976eab23c'
    'calc_tau_from_phase 404899f9109a2df7 40b9a268243b8346 3efd76f5676c590d'
    'calc_O2_mLL 409c619c779ca2fa 40445609a2819eac'
    'calc_O2_mLL 40280dd008583d4c 3fd13c43ebb3dd25'
    'calc_O2_mLL 407a1cd5d000ad45 4022b5e4baabe5c9'
    'calc_O2_mgL 4014da79873d80ac 3fc55a64a33b013d'
    'calc_O2_mgL 40a63c1c9f044767 4056c4810015b15a'
    'calc_O2_mgL 4098e09898801600 40497932a4e74ea4'
    'calc_O2_percent_O2sol 3fc78a5fc336f8e4 403669df19a65fc9 404160764cb28b0e 3fb53eae154365ea'
    'calc_O2_percent_O2sol 40632fe27afdc330 c000000000000000 4045000000000000 40456351f004a285'
    'calc_O2_percent_O2sol 3fd63d06a3c0070d 40376765f64bac24 403686388829881a 3fc307dd6d2bc4d2'
    'calc_potential_density 4022b2145d37bd97 402412dc19cdf3d0 407b13f594e72d8e 408f7cd634929962'
    'calc_potential_density 4043aebfae733e70 403b0e3bf6d896c1 4091af6a3cdde23a 408fa3f131ac979d'
    'calc_potential_density 403cf2f74ede397f 403439b89689d0e4 4090313332ea8ccf 408f98d9dc7289b8'
    'calc_O2_umolL_sal_corrected 406449a3f11de0c6 40305afc74061cd5 3ff17a17e951d6ae 403fe8b130e5bda7 406877d1df843e39'
    'calc_O2_umolL_sal_corrected 40073929579e14c6 4041e8157126f61f 4019e7271387fa6e 4031121c93c2b125 4008922ccc4ae310'
    'calc_O2_umolL_sal_corrected 4026d6d45e1c1925 402dc1f3b5931d5e 404420a8abd3f80f 0000000000000000 4021d3dcaeefee16'
    'calc_O2_umolkg 3fe9158fdf575548 408fb78f689dfb00 3fe8b701384975a4'
    'calc_O2_umolkg 40734e6631a38fe0 408fc6dace4b8d5b 4072fc7792df413e'
    'calc_O2_umolkg 40484c66dc6c4c78 408f7eed600321dd 40481bdac5616c2b'
};

failures = {};
for k = 1:numel(quenching)
    [name, args, want] = decode(quenching{k});
    got = feval(name, args{:});
    same = isequal(typecast(got, 'uint64'), typecast(want, 'uint64')) || ...
           (isnan(got) && isnan(want));
    if ~same
        failures{end + 1} = sprintf('%s case %d: %.17g, expected %.17g', name, k, got, want);
    end
end
for k = 1:numel(oxygen)
    [name, args, want] = decode(oxygen{k});
    got = feval(name, args{:});
    if ~(abs(got - want) <= 3e-14 * abs(want))
        failures{end + 1} = sprintf('%s: %.17g, expected %.17g', name, got, want);
    end
end

checked = numel(quenching) + numel(oxygen);
for k = 1:numel(failures)
    fprintf('tevrind_check_functions: FAILED %s\n', failures{k});
end
fprintf('tevrind_check_functions: %d of %d cases as they should be (%s)\n', ...
        checked - numel(failures), checked, fileparts(which('calc_pO2')));
if nargout > 0
    ok = isempty(failures);
elseif ~isempty(failures)
    error('tevrind:tevrind_check_functions:failed', ...
          'tevrind_check_functions: %d of %d cases are wrong', numel(failures), checked);
end
end

function [name, args, result] = decode(line)
% One case: the name, then the arguments and the result as hex bits.
fields = strsplit(line, ' ');
name = fields{1};
values = zeros(1, numel(fields) - 1);
for k = 2:numel(fields)
    values(k - 1) = hex_double(fields{k});
end
args = num2cell(values(1:end - 1));
result = values(end);
end

function x = hex_double(hex)
% 16 hex digits of IEEE-754 bits, most significant first, as a double.
digits = double(lower(hex));
nibbles = digits - 48;
letters = digits >= 97;
nibbles(letters) = digits(letters) - 87;
bytes = uint8(nibbles(1:2:end) * 16 + nibbles(2:2:end));
probe = typecast(uint16(1), 'uint8');
if probe(1) == 1
    bytes = fliplr(bytes);
end
x = typecast(bytes, 'double');
end
